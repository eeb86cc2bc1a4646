/*
 * Keeps the process's one shared application and the table of delegate factories that
 * `makeApplicationDelegate` looks up by name. The constructor publishes the object as the shared
 * application and the destructor withdraws it. The name table is guarded by a mutex, so
 * registration and lookup may come from different threads.
 */
#include "frameworks/application.h"

#include <cassert>
#include <map>
#include <string>

#include "base/mutex.h"
#include "frameworks/ui_kit.h"

namespace quorin {

namespace {

// Set only by the constructor and cleared only by the destructor of the object it points to.
UIApplication* gSharedApplication = nullptr;  // main thread only

struct DelegateClasses {
  Mutex mutex;
  std::map<std::string, ApplicationDelegateFactory, std::less<>> factories GUARDED_BY(mutex);
};

// Heap-allocated on first use and never freed. It is therefore ready for registrations made during
// static initialisation in any order, and it stays valid while other statics are being destroyed.
DelegateClasses& delegateClasses() {
  static DelegateClasses* classes = new DelegateClasses();
  return *classes;
}

}  // namespace

UIApplication::UIApplication(Services services) : services_(std::move(services)) {
  // With no backend given, the application makes and owns a headless one, so `windowBackend()`
  // always has a backend to return.
  if (services_.windowBackend == nullptr) headlessBackend_ = newHeadlessWindowBackend();
  assert(gSharedApplication == nullptr);
  gSharedApplication = this;
}

UIApplication::~UIApplication() {
  // Clears the pointer only if it still points here. Destroying some other instance never
  // unpublishes the live one.
  if (gSharedApplication == this) gSharedApplication = nullptr;
}

WindowBackend& UIApplication::windowBackend() const {
  return services_.windowBackend != nullptr ? *services_.windowBackend : *headlessBackend_;
}

UIApplication& UIApplication::sharedApplication() {
  assert(gSharedApplication != nullptr);
  return *gSharedApplication;
}

UIApplication* UIApplication::sharedApplicationIfAny() { return gSharedApplication; }

bool registerApplicationDelegateClass(std::string_view className, ApplicationDelegateFactory factory) {
  DelegateClasses& classes = delegateClasses();
  MutexLock lock(classes.mutex);
  // `emplace` inserts nothing for a name already present, so the first factory registered under a
  // name wins and a duplicate returns false.
  return classes.factories.emplace(std::string(className), factory).second;
}

std::unique_ptr<UIApplicationDelegate> makeApplicationDelegate(std::string_view className) {
  DelegateClasses& classes = delegateClasses();
  MutexLock lock(classes.mutex);
  auto it = classes.factories.find(className);
  if (it == classes.factories.end()) return nullptr;
  // The factory runs while the lock is held, so a factory must not register or look up delegate
  // classes itself.
  return it->second();
}

}  // namespace quorin
