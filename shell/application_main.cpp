#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/device_identifiers.h"
#include "platform/device/keychain.h"
#include "platform/device/user_defaults.h"
#include "platform/files/container_lock.h"
#include "platform/files/file_system.h"
#include "base/log.h"
#include "base/notification_hub.h"
#include "base/run_loop.h"
#include "modules/key_value_store/kv_store.h"
#include "frameworks/application.h"
#include "platform/system/desktop_notifier.h"
#include "platform/system/system_memory_warnings.h"
#include "shell/app_instance.h"
#include "shell/bundle_watcher.h"
#include "shell/command_line.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "frameworks/social_sdk.h"
#include "shell/events_feeder.h"
#include "shell/launcher.h"
#include "shell/store_tool.h"
#include "shell/termination.h"
#include "base/trace.h"
#include "frameworks/user_notification_center.h"
#include "platform/desktop/desktop_state.h"
#include "platform/desktop/desktop_watch.h"
#include "shell/ui_tools.h"
#include "ui/gtk/gtk_surface_content.h"
#include "ui/gtk/gtk_frame_clock.h"
#include "ui/gtk/gtk_window_backend.h"
#include "ui/gtk/text_scale.h"
#include "ui/ui_surface.h"

namespace quorin {
namespace {

constexpr int kExitNormal = 0;
constexpr int kExitScriptFailed = 1;
constexpr int kExitBadInvocation = 2;
// How long the launch waits for the desktop's colour scheme (a portal that
// is being started, say) before it goes on in the light appearance.
constexpr std::chrono::milliseconds kLaunchSchemeWait{1000};

int badInvocation(const std::string& message) {
  std::fprintf(stderr, "quorin: %s\n", message.c_str());
  return kExitBadInvocation;
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

int UIApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName) {
  // The offline store tool runs instead of the app (the tools that talk to
  // the running app or to the desktop are the launcher's, shell/launcher.h).
  if (argc > 1 && std::strcmp(argv[1], "store") == 0) {
    return runStoreTool(std::vector<std::string>(argv + 2, argv + argc), executableFolder(argv[0]));
  }
  endOnTerminationSignals();

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLineParseResult parsed = parseCommandLine(arguments);
  if (!parsed.options) return badInvocation(parsed.errorMessage + " (see --help)");
  const CommandLineOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return kExitNormal;
  }
  if (principalClassName != nullptr) return badInvocation("no application class other than the default one exists");

  initializeLogging(argc > 0 ? argv[0] : nullptr);
  FileSystem& fs = defaultFileSystem();

  // ---- the app folder, the container, the trace -----------------------------
  Result<std::unique_ptr<MainBundle>> opened =
      openMainBundle(fs, options.mainBundlePath.value_or(executableFolder(argc > 0 ? argv[0] : nullptr)));
  if (!opened.ok()) return badInvocation(opened.error().localizedDescription);
  std::unique_ptr<MainBundle> mainBundle = std::move(opened).value();
  Result<std::optional<std::string>> socialAppId = socialAppIdOfBundle(*mainBundle);
  if (!socialAppId.ok()) return badInvocation(socialAppId.error().localizedDescription);

  Result<std::string> resolvedContainer =
      containerPathFromCommandLine(options.containerPath, mainBundle->bundleIdentifier(), environmentVariable);
  if (!resolvedContainer.ok()) return badInvocation(resolvedContainer.error().localizedDescription);
  const std::string containerPath = resolvedContainer.value();
  Result<std::optional<std::string>> container = createContainer(fs, containerPath);
  if (!container.ok()) return badInvocation("container " + containerPath + ": " + container.error().localizedDescription);
  if (container.value()) std::fprintf(stderr, "quorin: warning: %s\n", container.value()->c_str());
  // From here on the container's files are reached through a file system
  // confined to it: the container (and the folders above it) may be links,
  // resolved once here; nothing inside it is followed.
  Result<std::unique_ptr<FileSystem>> confined = newConfinedPosixFileSystem(containerPath);
  if (!confined.ok()) return badInvocation("container " + containerPath + ": " + confined.error().localizedDescription);
  FileSystem& containerFs = *confined.value();
  // One running app per bundle identifier and container: a second launch
  // hands over to the running app and ends here. The name is released after
  // the container's lock (declared before it), so whoever gets the name next
  // finds the container free.
  Result<std::string> defaultContainer = defaultContainerPath(mainBundle->bundleIdentifier(), environmentVariable);
  AppInstance instance = claimAppInstance(mainBundle->bundleIdentifier(), containerPath,
                                          defaultContainer.ok() ? defaultContainer.value() : "", options);
  if (instance.exitStatus) return *instance.exitStatus;
  // One running app per container, for the whole run (released at exit).
  Result<ContainerLockAttempt> containerLock = lockContainer(containerFs, containerPath, LockMode::Exclusive);
  if (!containerLock.ok()) {
    return badInvocation("container " + containerPath + ": " + containerLock.error().localizedDescription);
  }
  if (!containerLock.value().lock) return badInvocation(containerInUseMessage(containerPath, containerLock.value().holder));

  Result<boost::json::value> launchOptions = launchOptionsFromCommandLine(options, fs);
  if (!launchOptions.ok()) return badInvocation(launchOptions.error().localizedDescription);

  int events = -1;
  if (options.eventsPath) {
    Result<int> eventsInput = openEventsInput(*options.eventsPath);
    if (!eventsInput.ok()) return badInvocation(eventsInput.error().localizedDescription);
    events = eventsInput.value();
  }
  if (options.tracePath) {
    if (Status traceError = Trace::open(*options.tracePath); !traceError.ok()) {
      if (events > STDIN_FILENO) ::close(events);
      return badInvocation("--trace " + *options.tracePath + ": " + traceError.error().localizedDescription);
    }
  }

  // The desktop is asked once the invocation is known to be good and this
  // process is the app (a bad one gets its one line, a second launch hands
  // over without asking): its colour scheme decides the root view's
  // background, and the services' set-up below runs while the answer is on
  // its way.
  NotificationHub notificationHub;
  DesktopState desktopState(notificationHub, options.appearance == UIUserInterfaceStyle::Dark ? ColorScheme::Dark : ColorScheme::Light);
  std::unique_ptr<DesktopWatch> desktopWatch = newDesktopWatch(desktopState, options.appearance.has_value());

  // ---- the host's services ----------------------------------------------------
  std::unique_ptr<SearchPaths> searchPaths = newContainerSearchPaths(containerPath);
  std::unique_ptr<Keychain> keychain = options.keychain == KeychainBackend::SecretService
                                           ? newSecretServiceKeychain(mainBundle->bundleIdentifier())
                                           : newFileKeychain(containerFs, keychainFilePath(containerPath));
  std::unique_ptr<UserDefaults> userDefaults =
      newFileUserDefaults(containerFs, preferencesFilePath(containerPath, mainBundle->bundleIdentifier()));
  std::unique_ptr<DeviceIdentifiers> deviceIdentifiers =
      newDeviceIdentifiers(options.vendorId, mainBundle->bundleIdentifier());
  // The app's screen: the view tree lives here for the whole run, on the main
  // thread; the window (when there is a display) shows it.
  ui::UiSurface uiSurface(ui::ScreenMetrics{options.screenSize.width, options.screenSize.height, 1, 1});
  HostEnvironment environment{*mainBundle, *searchPaths, containerFs, *keychain, *userDefaults, *deviceIdentifiers,
                              &desktopState, &uiSurface};

  (void)desktopWatch->awaitLaunchScheme(kLaunchSchemeWait);
  UIScreen mainScreen(options.screenSize, desktopState.colorScheme() == ColorScheme::Dark ? UIUserInterfaceStyle::Dark
                                                                                           : UIUserInterfaceStyle::Light);
  UNUserNotificationCenter notificationCenter;
  std::unique_ptr<DesktopNotifier> desktopNotifier =
      newDbusDesktopNotifier(bundleDisplayName(*mainBundle), mainBundle->bundleIdentifier());
  notificationCenter.setDesktopNotifier(desktopNotifier.get());
  std::unique_ptr<SocialSdk> socialSdk = newSocialSdk(socialAppId.value());
  // Kept beyond every module (the delegate's window goes first).
  StoreVariantStates storeStates(notificationHub);

  // ---- the window ----------------------------------------------------------------
  // GTK shares the main run loop (GLib's default context); without a
  // display the app runs headless, its tree laid out all the same.
  int exitStatus = kExitNormal;
  std::unique_ptr<EventsFeeder> feeder;
  std::unique_ptr<BundleWatcher> watcher;
  // Outlives the runtime it drives (torn down with the delegate's window).
  std::unique_ptr<ui::GtkFrameClock> frameClock;
  std::unique_ptr<ui::GtkSurfaceContent> windowContent;
  std::unique_ptr<ui::TextScaleWatch> textScale;
  std::unique_ptr<ui::GtkWindowBackend> windowBackend;
  if (options.headless) {
    logMessage(LogLevel::Info, "--headless: the app runs headless (no window is shown)");
  } else if (!ui::openGtkDisplay()) {
    logMessage(LogLevel::Info, "no display could be opened: the app runs headless (no window is shown)");
  } else {
    windowContent = std::make_unique<ui::GtkSurfaceContent>(uiSurface);
    // The desktop's text scale, before the script reads `screen`, and as it changes.
    textScale = ui::watchDisplayTextScale([&uiSurface](double fontScale) { uiSurface.fontScaleChanged(fontScale); });
    uiSurface.fontScaleChanged(textScale->fontScale());
    ui::GtkWindowSettings windowSettings;
    windowSettings.title = bundleDisplayName(*mainBundle);
    windowSettings.desktopState = &desktopState;
    windowSettings.content = windowContent.get();
    frameClock = std::make_unique<ui::GtkFrameClock>();
    windowSettings.frameClock = frameClock.get();
    // Closing the window stops the app as a quit does: once idle.
    windowSettings.closed = [&feeder] {
      if (feeder) {
        feeder->quitWhenIdle();
      } else {
        MainRunLoop::shared().stop();
      }
    };
    windowBackend = ui::newGtkWindowBackend(std::move(windowSettings));
    if (instance.control) {
      instance.control->setScreenshotSource([backend = windowBackend.get()](auto done) {
        backend->screenshotPng(std::move(done));
      });
    }
  }

  // ---- the application ---------------------------------------------------------
  UIApplication::Services services;
  services.windowBackend = windowBackend.get();
  services.frameClock = frameClock.get();
  services.environment = &environment;
  services.mainScreen = &mainScreen;
  services.notificationCenter = &notificationCenter;
  services.socialSdk = socialSdk.get();
  services.notificationHub = &notificationHub;
  services.storeStates = &storeStates;
  services.scriptObserver.rootComponentStarted = [&feeder, &watcher] {
    if (watcher) watcher->rootComponentStarted();
    if (feeder) feeder->rootComponentStarted();
  };
  // Reported once the launch has completed (the bridge posts it to the main
  // run loop), and the app ends: the script cannot run.
  services.scriptObserver.fatalError = [&exitStatus, &feeder, &watcher](const std::string& message) {
    if (watcher && watcher->scriptFailed(message)) return;  // a reload of --watch: the app runs on
    std::fprintf(stderr, "quorin: the script failed: %s\n", message.c_str());
    std::fflush(stderr);
    exitStatus = kExitScriptFailed;
    if (feeder) feeder->stopDelivering();
    MainRunLoop::shared().stop();
  };
  UIApplication application(std::move(services));

  std::unique_ptr<UIApplicationDelegate> delegate =
      makeApplicationDelegate(delegateClassName != nullptr ? delegateClassName : "");
  if (delegate == nullptr) {
    std::fprintf(stderr, "quorin: no application delegate class named \"%s\"\n",
                 delegateClassName != nullptr ? delegateClassName : "");
    return kExitScriptFailed;
  }
  application.setDelegate(delegate.get());
  if (events >= 0) {
    feeder = std::make_unique<EventsFeeder>(events, *options.eventsPath == "-" ? "stdin" : *options.eventsPath,
                                            application);
  } else if (instance.control) {
    feeder = std::make_unique<EventsFeeder>(application);
  }
  // Events other processes send wait for the idle rule with the input's.
  if (instance.control) {
    addUiTools(*instance.control, uiSurface);
    instance.control->setSink([&feeder](ForwardedEvent event) {
      if (feeder) {
        feeder->enqueue(std::move(event));
      } else {
        event.dropped();
      }
    });
  }

  if (options.watch) {
    watcher = std::make_unique<BundleWatcher>(application);
    if (Status watching = watcher->start(mainBundle->bundlePath()); !watching.ok()) {
      return badInvocation("--watch " + mainBundle->bundlePath() + ": " + watching.error().localizedDescription);
    }
  }

  bool launched = delegate->didFinishLaunchingWithOptions(application, launchOptions.value());
  Trace::record({{"op", "launch.return"}, {"result", launched}});
  std::unique_ptr<SystemMemoryWarnings> memoryWarnings = SystemMemoryWarnings::start(notificationHub);
  if (feeder) feeder->start();

  setStopWaitingFor("the main thread did not finish its work in progress");
  MainRunLoop::shared().run();
  // Events sent from now on find the app stopping; those waiting are dropped
  // with the feeder, their senders told.
  if (instance.control) instance.control->stopAccepting();

  // A script that never returns (an endless loop) keeps its thread, and so
  // this teardown, from ending; the signal thread's grace period ends it.
  setStopWaitingFor("the script thread did not stop (a script that never returns?)");
  // The runtime is torn down with the delegate's window (dropping its timers);
  // nothing else needs saving. The desktop is heard no more first.
  memoryWarnings.reset();
  notificationCenter.setDesktopNotifier(nullptr);
  desktopNotifier.reset();
  feeder.reset();
  watcher.reset();
  application.setDelegate(nullptr);
  delegate.reset();
  if (instance.control) instance.control->setScreenshotSource(nullptr);
  windowBackend.reset();
  windowContent.reset();
  textScale.reset();
  setStopWaitingFor("the trace and standard output were not written out");
  Trace::close();
  std::fflush(stdout);
  return exitStatus;
}

}  // namespace quorin
