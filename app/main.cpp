#include "app/app_delegate.h"
#include "frameworks/application.h"

// The process entry: hands control to the application main with the
// delegate's class name and returns its exit status. There is no autorelease
// pool to open: ownership here is scoped.
int main(int argc, char* argv[]) {
  return quorin::UIApplicationMain(argc, argv, nullptr, quorin::AppDelegate::className());
}
