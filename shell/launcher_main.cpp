#include "shell/launcher.h"

// The `quorin` command's entry: the tools run here, the app in the host
// executable this process becomes.
int main(int argc, char* argv[]) { return quorin::runLauncher(argc, argv); }
