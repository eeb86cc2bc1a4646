// Runs the built `quorin` on the test session's X display and checks what a
// user sees: the window (title, size, background, following the scheme), the
// pixels of a known scene through `quorin screenshot` (drawn with the exact
// cairo renderer), clicks through the display server and `quorin tap`,
// resizing, and closing the window. Every pixel check is also run against a
// scene with one colour changed, and must then see exactly that point wrong.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "testing/child_process.h"
#include "testing/display_test_support.h"
#include "testing/system_test_support.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using boost::json::object;

// The scene: a box with a border, a round box, a clipping box with a child
// wider than it, two overlapping boxes whose first has the higher zIndex, a
// half-transparent black box, and a pressable box that prints its events.
// `{BORDER}` is the first box's border colour (changed by the "can it fail"
// run). Prints "drawn" once the commit is laid out, then each view event,
// and each windowChanged.
constexpr const char* kSceneScript = R"JS(
Host.registerComponent('Quorin', function (props, rootTag) {
  var ui = Host.modules.UIManager;
  Host.addListener('UIManager', 'viewEvent', function (event) {
    console.log('event ' + event.type + ' ' + event.target);
  });
  Host.addListener('UIManager', 'windowChanged', function (event) {
    console.log('windowChanged ' + JSON.stringify(event));
  });
  var box = function (tag, style) { return ['create', tag, 'View', style]; };
  var at = function (left, top, width, height, more) {
    var style = {position: 'absolute', left: left, top: top, width: width, height: height};
    for (var key in more) style[key] = more[key];
    return style;
  };
  ui.commit([
    box(2, at(10, 10, 100, 60, {backgroundColor: '#FF0000', borderWidth: 4, borderColor: '{BORDER}'})),
    ['insert', rootTag, 2, null],
    box(3, at(130, 10, 80, 80, {borderRadius: 40, backgroundColor: '#00FF00'})),
    ['insert', rootTag, 3, null],
    box(4, at(10, 100, 40, 40, {overflow: 'hidden', backgroundColor: '#FFFF00'})),
    ['insert', rootTag, 4, null],
    box(5, at(0, 0, 80, 80, {backgroundColor: '#00FFFF'})),
    ['insert', 4, 5, null],
    box(6, at(100, 100, 50, 50, {zIndex: 1, backgroundColor: '#FF00FF'})),
    ['insert', rootTag, 6, null],
    box(7, at(120, 120, 50, 50, {backgroundColor: '#000080'})),
    ['insert', rootTag, 7, null],
    box(8, at(10, 160, 40, 40, {opacity: 0.5, backgroundColor: '#000000'})),
    ['insert', rootTag, 8, null],
    box(9, at(200, 200, 60, 60, {backgroundColor: '#808000', onPress: true, onPressIn: true, onPressOut: true,
                                 testID: 'target'})),
    ['insert', rootTag, 9, null],
    ['create', 10, 'Text', at(10, 220, 150, 40, {fontSize: 30, fontFamily: 'DejaVu Sans', color: '#000000'})],
    ['create', 11, 'RawText', {text: 'HHHH'}],
    ['insert', 10, 11, null],
    ['insert', rootTag, 10, null],
  ]).then(function () { console.log('drawn'); }, function (error) { console.log('failed ' + error.message); });
});
)JS";

// A point of the scene and the colour it must have.
struct Expected {
  const char* what;
  int x, y;
  const char* color;
};

// In points (the test display's scale is 1). The opacity point allows one
// unit of rounding either way (128 or 127 of 255).
const Expected kScene[] = {
    {"the root view's background", 300, 400, "#FFFFFF"},
    {"a border", 11, 30, "#0000FF"},
    {"inside the border", 60, 40, "#FF0000"},
    {"inside a rounded corner", 170, 50, "#00FF00"},
    {"outside a rounded corner", 133, 13, "#FFFFFF"},
    {"a clipped child inside its parent", 30, 120, "#00FFFF"},
    {"a clipped child outside its parent", 70, 120, "#FFFFFF"},
    {"the higher zIndex on top of a later sibling", 130, 130, "#FF00FF"},
    {"the later sibling beside it", 160, 160, "#000080"},
};

// The scene with the first box's border in `border`.
std::string sceneScript(const std::string& border = "#0000FF") {
  std::string text = kSceneScript;
  const std::string mark = "{BORDER}";
  text.replace(text.find(mark), mark.size(), border);
  return text;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// How many pixels of the rectangle are dark (each channel under 64).
int darkPixelsIn(const testing::Picture& picture, int left, int top, int width, int height) {
  int count = 0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const std::array<int, 3> rgb = picture.rgbAt(x, y);
      if (rgb[0] >= 0 && rgb[0] < 64 && rgb[1] < 64 && rgb[2] < 64) ++count;
    }
  }
  return count;
}

// The scene's points whose colour differs from what they must be, as
// "what: got #…" texts.
std::vector<std::string> wrongPoints(const testing::Picture& picture) {
  std::vector<std::string> wrong;
  for (const Expected& point : kScene) {
    const std::string got = picture.colorAt(point.x, point.y);
    if (got != point.color) wrong.push_back(std::string(point.what) + ": got " + got);
  }
  return wrong;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { QUORIN_REQUIRE_DISPLAY(); }

  // Writes the app folder with `script` and `title` as displayName.
  void writeApp(const std::string& script, const std::string& title) {
    std::filesystem::create_directories(bundle());
    std::ofstream(bundle() + "/Info.json")
        << R"({"bundleIdentifier":"com.quorin.window","displayName":")" + title + R"("})";
    std::ofstream(bundle() + "/main.jsbundle") << script;
  }
  std::string bundle() const { return folder_ / "Window.app"; }
  std::string container() const { return folder_ / "container"; }

  std::unique_ptr<testing::ChildProcess> start(const std::vector<std::string>& extra = {},
                                               const testing::EnvironmentChanges& environment = {}) {
    std::vector<std::string> command = {testing::quorinExecutablePath(), "--main-bundle", bundle(), "--container",
                                        container(), "--vendor-id", "none", "--trace", folder_ / "trace.jsonl"};
    command.insert(command.end(), extra.begin(), extra.end());
    testing::EnvironmentChanges changes = {{"GSK_RENDERER", "cairo"}};
    changes.insert(changes.end(), environment.begin(), environment.end());
    // Each run's output in files of its own (a new run must not be read as an old one).
    const std::string run = std::to_string(++runs_);
    return std::make_unique<testing::ChildProcess>(command, folder_ / ("stdout" + run + ".txt"),
                                                   folder_ / ("stderr" + run + ".txt"), "/dev/null", changes);
  }

  // `quorin <tool> <arguments…>` for this app.
  testing::ChildRun tool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {testing::quorinExecutablePath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"--main-bundle", bundle(), "--container", container()});
    return testing::runChild(command, folder_ / "tool.out", folder_ / "tool.err");
  }

  testing::Picture screenshot() {
    const std::string path = folder_ / "shot.png";
    std::filesystem::remove(path);
    testing::ChildRun run = tool({"screenshot", path});
    EXPECT_EQ(run.status, 0) << run.err;
    return testing::Picture(path);
  }

  bool printed(testing::ChildProcess& app, const std::string& line) {
    return testing::waitUntil([&] { return app.out().find(line) != std::string::npos || !app.running(); }, 30s) &&
           app.out().find(line) != std::string::npos;
  }

  testing::TemporaryDirectory folder_;
  int runs_ = 0;
};

// The scene is drawn as its props say, and the same checks see the one point of a scene whose border colour is
// off by one unit of blue.
TEST_F(WindowTest, SceneColoursAtKnownPoints) {
  struct Run {
    const char* name;
    const char* border;
    std::vector<std::string> wrong;
  };
  const Run runs[] = {
      {"as written", "#0000FF", {}},
      {"one colour changed", "#0000FE", {"a border: got #0000FE"}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    writeApp(sceneScript(run.border), "Scene");
    auto app = start({"--screen", "320x480"});
    ASSERT_TRUE(printed(*app, "drawn")) << app->err();
    testing::Picture picture = screenshot();
    ASSERT_EQ(picture.width(), 320);
    ASSERT_EQ(picture.height(), 480);
    EXPECT_FALSE(picture.hasAlpha()) << "the screenshot is opaque";
    EXPECT_EQ(wrongPoints(picture), run.wrong);
    // Half-transparent black over white.
    const std::array<int, 3> grey = picture.rgbAt(30, 180);
    for (int channel : grey) EXPECT_NEAR(channel, 128, 1);
    // The Text's glyphs are drawn in its box (and the same count finds none where nothing is drawn).
    EXPECT_GT(darkPixelsIn(picture, 10, 220, 150, 40), 100);
    EXPECT_EQ(darkPixelsIn(picture, 10, 265, 150, 30), 0);
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitFor(20s), 0);
  }
}

// The window is titled with displayName, has the --screen size, and the trace of the launch is as it was.
TEST_F(WindowTest, TitleSizeAndLaunchTrace) {
  writeApp(sceneScript(), "Quorin Window Title");
  auto app = start({"--screen", "300x500"});
  std::optional<unsigned long> window = testing::waitForWindowTitled("Quorin Window Title");
  ASSERT_TRUE(window) << app->err();
  testing::WindowSize size = testing::windowSize(*window);
  EXPECT_EQ(size.width, 300);
  EXPECT_EQ(size.height, 500);
  ASSERT_TRUE(printed(*app, "drawn"));
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitFor(20s), 0);
  std::vector<std::string> ops;
  for (const object& record : testing::parseJsonLines(testing::slurp(folder_ / "trace.jsonl"))) {
    ops.emplace_back(record.at("op").as_string());
  }
  const std::vector<std::string> launch = {"social.settings",   "bridge.create",     "bundleLocation",
                                           "rootView.create",   "rootView.background", "window.create",
                                           "window.rootViewController", "window.makeKeyAndVisible",
                                           "notificationCenter.delegate", "social.launch", "launch.return"};
  ASSERT_GE(ops.size(), launch.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + static_cast<long>(launch.size())), launch);
}

// In the dark appearance the root view's background is black (and the same point is white in the light one).
TEST_F(WindowTest, RootBackgroundPerAppearance) {
  const std::pair<const char*, const char*> cases[] = {{"light", "#FFFFFF"}, {"dark", "#000000"}};
  for (const auto& [appearance, color] : cases) {
    SCOPED_TRACE(appearance);
    writeApp(sceneScript(), "Scheme");
    auto app = start({"--screen", "320x480", "--appearance", appearance});
    ASSERT_TRUE(printed(*app, "drawn"));
    EXPECT_EQ(screenshot().colorAt(300, 400), color);
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitFor(20s), 0);
  }
}

// The root view's background follows the desktop's colour scheme while it changes (the settings portal's
// SettingChanged): white, then black once the script has heard of the change.
TEST_F(WindowTest, RootBackgroundFollowsTheDesktop) {
  QUORIN_REQUIRE_BUS(testing::TestBus::kSession);
  Result<std::unique_ptr<testing::DbusMock>> started = testing::DbusMock::startObject(
      testing::TestBus::kSession, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings");
  ASSERT_TRUE(started.ok()) << started.error().localizedDescription;
  std::unique_ptr<testing::DbusMock> portal = std::move(started).value();
  std::string error;
  auto callPortal = [&](const char* method, GVariant* args) {
    GVariant* reply = portal->callMock("/org/freedesktop/portal/desktop", method, args, &error);
    ASSERT_TRUE(error.empty()) << method << ": " << error;
    if (reply != nullptr) g_variant_unref(reply);
  };
  callPortal("AddMethod", g_variant_new("(sssss)", "org.freedesktop.portal.Settings", "ReadOne", "ss", "v",
                                        "ret = dbus.UInt32(0)"));
  writeApp(R"JS(
Host.registerComponent('Quorin', function () {
  Host.addListener('ColorScheme', 'changed', function (event) { console.log('scheme ' + event.scheme); });
  console.log('drawn');
});
)JS",
           "Follows");
  auto app = start({"--screen", "320x480"});
  ASSERT_TRUE(printed(*app, "drawn")) << app->err();
  EXPECT_EQ(screenshot().colorAt(160, 240), "#FFFFFF");
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_string("org.freedesktop.appearance"));
  g_variant_builder_add(&args, "v", g_variant_new_string("color-scheme"));
  g_variant_builder_add(&args, "v", g_variant_new_uint32(1));
  callPortal("EmitSignal", g_variant_new("(sssav)", "org.freedesktop.portal.Settings", "SettingChanged", "ssv", &args));
  ASSERT_TRUE(printed(*app, "scheme dark")) << app->err();
  EXPECT_EQ(screenshot().colorAt(160, 240), "#000000");
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitFor(20s), 0);
}

// A click through the display server and `quorin tap` give the script pressIn, pressOut and press, in that order;
// a click beside the view gives nothing.
TEST_F(WindowTest, ClicksAndTapsPressTheView) {
  writeApp(sceneScript(), "Presses");
  auto app = start({"--screen", "320x480"});
  std::optional<unsigned long> window = testing::waitForWindowTitled("Presses");
  ASSERT_TRUE(window);
  ASSERT_TRUE(printed(*app, "drawn"));
  const std::string id = std::to_string(*window);
  const std::string pressed = "event pressIn 9\nevent pressOut 9\nevent press 9\n";

  // Beside it first: nothing.
  ASSERT_EQ(testing::xdotool({"mousemove", "--window", id, "300", "20", "click", "1"}), 0);
  ASSERT_EQ(testing::xdotool({"mousemove", "--window", id, "230", "230", "click", "1"}), 0);
  ASSERT_TRUE(testing::waitUntil([&] { return app->out().find("event press 9") != std::string::npos; }, 20s));
  EXPECT_NE(app->out().find(pressed), std::string::npos) << app->out();

  testing::ChildRun tap = tool({"tap", "230", "230"});
  EXPECT_EQ(tap.status, 0) << tap.err;
  ASSERT_TRUE(testing::waitUntil([&] { return countOf(app->out(), "event press 9") == 2; }, 20s));
  EXPECT_EQ(countOf(app->out(), pressed), 2u) << app->out();
  EXPECT_EQ(countOf(app->out(), "event "), 6u) << "the click beside the view pressed nothing";
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitFor(20s), 0);
}

// Resizing the window lays the tree out at the new size, tells the script, and the screenshot has the new size.
TEST_F(WindowTest, ResizeTellsTheScript) {
  writeApp(sceneScript(), "Resize");
  auto app = start({"--screen", "320x480"});
  std::optional<unsigned long> window = testing::waitForWindowTitled("Resize");
  ASSERT_TRUE(window);
  ASSERT_TRUE(printed(*app, "drawn"));
  ASSERT_EQ(testing::xdotool({"windowsize", std::to_string(*window), "400", "300"}), 0);
  ASSERT_TRUE(printed(*app, "windowChanged {\"width\":400,\"height\":300")) << app->out();
  testing::Picture picture = screenshot();
  EXPECT_EQ(picture.width(), 400);
  EXPECT_EQ(picture.height(), 300);
  EXPECT_EQ(picture.colorAt(390, 290), "#FFFFFF");
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitFor(20s), 0);
}

// Closing the window (as the desktop's close button does) stops the app as quit does: exit status 0, and what the
// script stored is there for the next run.
TEST_F(WindowTest, ClosingTheWindowStopsTheApp) {
  writeApp(R"JS(
Host.registerComponent('Quorin', function () {
  Host.modules.KeyValueStore.setMany([['closed', 'kept']], function (errors) {
    console.log(errors ? 'failed' : 'stored');
  });
});
)JS",
           "Close Me");
  auto app = start();
  std::optional<unsigned long> window = testing::waitForWindowTitled("Close Me");
  ASSERT_TRUE(window);
  ASSERT_TRUE(printed(*app, "stored"));
  testing::requestClose(*window);
  EXPECT_EQ(app->waitFor(20s), 0) << app->err();
  testing::ChildRun stored = testing::runChild(
      {testing::quorinExecutablePath(), "store", "get", "closed", "--main-bundle", bundle(), "--container", container()},
      folder_ / "store.out", folder_ / "store.err");
  EXPECT_EQ(stored.out, "kept\n");
}

// screen.fontScale is the desktop's text scale as GTK has it (gtk-xft-dpi): on the test display, with no settings
// daemon, GTK's X11 backend gives 96 dpi whatever settings.ini or Xft.dpi say, so 1 (text_scale_test.cpp follows
// other values on the display's GtkSettings); headless it is 1.
TEST_F(WindowTest, ScreenFontScaleWithAndWithoutAWindow) {
  constexpr const char* kScaleScript = R"JS(
Host.registerComponent('Quorin', function () {
  console.log('fontScale ' + Host.modules.UIManager.screen.fontScale + ';');
});
)JS";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--headless"}}) {
    SCOPED_TRACE(arguments.empty() ? "a window" : "--headless");
    writeApp(kScaleScript, "Scale");
    auto app = start(arguments);
    ASSERT_TRUE(printed(*app, ";")) << app->err();
    EXPECT_NE(app->out().find("fontScale 1;"), std::string::npos) << app->out();
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitFor(20s), 0);
  }
}

// backfaceVisibility 'hidden': a view its transform turns over (scaleX or scaleY negative, not both) is not drawn,
// nor its child; unflipped, turned half round (both negative) or with a visible backface it is. The same check sees
// the flipped box drawn when its backface is visible.
TEST_F(WindowTest, HiddenBackfacesAreNotDrawn) {
  constexpr const char* kBackfaceScript = R"JS(
Host.registerComponent('Quorin', function (props, rootTag) {
  var ui = Host.modules.UIManager;
  var tag = 2;
  var ops = [];
  var box = function (left, transform, color) {
    var style = {position: 'absolute', left: left, top: 10, width: 40, height: 40, backgroundColor: color,
                 backfaceVisibility: '{BACKFACE}', transform: transform};
    var view = tag++;
    var child = tag++;
    ops.push(['create', view, 'View', style], ['insert', rootTag, view, null],
             ['create', child, 'View', {position: 'absolute', left: 10, top: 10, width: 20, height: 20,
                                        backgroundColor: '#0000FF'}],
             ['insert', view, child, null]);
  };
  box(10, [{scaleX: -1}], '#FF0000');
  box(60, [{scaleY: -1}], '#FF0000');
  box(110, [{scale: 1}], '#00FF00');
  box(160, [{scaleX: -1}, {scaleY: -1}], '#00FF00');
  box(210, [{rotate: '180deg'}], '#00FF00');
  ui.commit(ops).then(function () { console.log('drawn'); },
                      function (error) { console.log('failed ' + error.message); });
});
)JS";
  struct Point {
    const char* what;
    int x, y;
  };
  const Point points[] = {
      {"scaleX -1, its edge", 12, 12},  {"scaleX -1, its child", 30, 30}, {"scaleY -1, its edge", 62, 12},
      {"scale 1", 112, 12},            {"scale 1, its child", 130, 30}, {"both axes flipped", 162, 12},
      {"turned half round", 212, 12},
  };
  struct Run {
    const char* name;
    const char* backface;
    std::vector<std::string> colors;  // at `points`
  };
  const Run runs[] = {
      {"hidden", "hidden", {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#00FF00", "#0000FF", "#00FF00", "#00FF00"}},
      {"visible", "visible", {"#FF0000", "#0000FF", "#FF0000", "#00FF00", "#0000FF", "#00FF00", "#00FF00"}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    std::string script = kBackfaceScript;
    const std::string mark = "{BACKFACE}";
    script.replace(script.find(mark), mark.size(), run.backface);
    writeApp(script, "Backface");
    auto app = start({"--screen", "320x200"});
    ASSERT_TRUE(printed(*app, "drawn")) << app->out() << app->err();
    testing::Picture picture = screenshot();
    std::vector<std::string> got;
    for (const Point& point : points) got.push_back(picture.colorAt(point.x, point.y));
    EXPECT_EQ(got, run.colors);
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitFor(20s), 0);
  }
}

// With a window (its frame clock: ui/gtk/gtk_frame_clock_test.cpp shows the times are the window's) and headless
// (the 60 Hz timer), requestAnimationFrame is called: each callback once, at a frame time no later than
// performance.now() and later than the one before.
TEST_F(WindowTest, AnimationFramesWithAndWithoutAWindow) {
  constexpr const char* kFramesScript = R"JS(
Host.registerComponent('Quorin', function () {
  var times = [];
  var ok = true;
  var frame = function (time) {
    if (time > performance.now() + 0.001) ok = false;
    if (times.length > 0 && !(time > times[times.length - 1])) ok = false;
    times.push(time);
    if (times.length < 10) { requestAnimationFrame(frame); return; }
    console.log('frames ' + times.length + ' ' + (ok ? 'ordered' : 'disordered'));
  };
  requestAnimationFrame(frame);
});
)JS";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {{"a window", {}}, {"--headless", {"--headless"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeApp(kFramesScript, "Frames");
    auto app = start(c.arguments);
    ASSERT_TRUE(printed(*app, "frames 10 ")) << app->out() << app->err();
    EXPECT_NE(app->out().find("frames 10 ordered"), std::string::npos) << app->out();
    EXPECT_EQ(countOf(app->err(), "runs headless"), c.arguments.empty() ? 0u : 1u) << app->err();
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitFor(20s), 0);
  }
}

// With no display to reach (and with --headless) the app runs without a window, says so once, and a screenshot
// exits 1 with the reason.
TEST_F(WindowTest, HeadlessRunsDrawNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    testing::EnvironmentChanges environment;
  };
  const Case cases[] = {
      {"no display", {}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
      {"--headless", {"--headless"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeApp(sceneScript(), "Headless");
    auto app = start(c.arguments, c.environment);
    ASSERT_TRUE(printed(*app, "drawn")) << app->err();
    testing::ChildRun shot = tool({"screenshot", folder_ / "none.png"});
    EXPECT_EQ(shot.status, 1);
    EXPECT_EQ(shot.err, "quorin: nothing is drawn: the app runs headless\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "none.png"));
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitFor(20s), 0);
    EXPECT_EQ(countOf(app->err(), "runs headless"), 1u) << app->err();
  }
}

}  // namespace
}  // namespace quorin
