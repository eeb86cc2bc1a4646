// Runs the built `quorin` executable on tiny app folders and events files and
// checks what a user sees: exit status, standard output and error, trace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "testing/child_process.h"
#include "testing/system_test_support.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using boost::json::object;
using boost::json::value;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<object> trace;

  std::vector<std::string> ops() const {
    std::vector<std::string> names;
    for (const object& record : trace) names.emplace_back(record.at("op").as_string());
    return names;
  }
  std::vector<object> records(std::string_view op) const {
    std::vector<object> found;
    for (const object& record : trace) {
      if (record.at("op").as_string() == op) found.push_back(record);
    }
    return found;
  }
  // The JSON after "<prefix> " on each standard-output line that starts so.
  std::vector<value> printed(const std::string& prefix) const {
    std::vector<value> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(prefix + " ", 0) == 0) values.push_back(boost::json::parse(line.substr(prefix.size() + 1)));
    }
    return values;
  }
};

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string quorinPath() { return testing::quorinExecutablePath(); }

// A script that prints every event of the push and link modules as "event <module>.<name> <payload>".
constexpr const char* kEventPrinter = R"JS(
Host.registerComponent('Quorin', function (props, rootTag) {
  var names = {
    PushNotifications: ['remoteNotificationsRegistered', 'remoteNotificationRegistrationError',
                        'remoteNotificationReceived', 'localNotificationReceived'],
    Linking: ['url']
  };
  Object.keys(names).forEach(function (module) {
    names[module].forEach(function (name) {
      Host.addListener(module, name, function (payload) {
        console.log('event ' + module + '.' + name + ' ' + JSON.stringify(payload));
      });
    });
  });
  console.log('started ' + JSON.stringify(props));
});
)JS";

class QuorinRunTest : public ::testing::Test {
 protected:
  QuorinRunTest() {
    std::filesystem::create_directory(bundle());
    writeInfo(R"({"bundleIdentifier":"com.quorin.e2e","SocialAppID":"123456789"})");
    writeScript(kEventPrinter);
  }

  std::string bundle() const { return folder_ / "Test.app"; }
  void writeInfo(const std::string& text) { std::ofstream(bundle() + "/Info.json") << text; }
  void writeScript(const std::string& text) { std::ofstream(bundle() + "/main.jsbundle") << text; }
  std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = folder_ / name;
    std::ofstream(path) << text;
    return path;
  }

  // Runs quorin on the test app folder with a fresh trace, the given events
  // (one JSON text a line) and `extra` options.
  RunResult run(const std::vector<std::string>& events, std::vector<std::string> extra = {}, bool eventsOnStdin = false) {
    std::string eventsText;
    for (const std::string& line : events) eventsText += line + "\n";
    std::string eventsPath = writeFile("events.jsonl", eventsText);
    std::string tracePath = folder_ / "trace.jsonl";
    std::filesystem::remove(tracePath);
    std::vector<std::string> arguments = {quorinPath(), "--main-bundle", bundle(), "--container", folder_ / "container",
                                          "--trace", tracePath, "--events", eventsOnStdin ? "-" : eventsPath,
                                          "--vendor-id", "none"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunResult result = runProcess(arguments, eventsOnStdin ? eventsPath : "/dev/null");
    if (std::filesystem::exists(tracePath)) result.trace = testing::parseJsonLines(readFile(tracePath));
    return result;
  }

  RunResult runProcess(const std::vector<std::string>& arguments, const std::string& stdinPath) {
    testing::ChildProcess child(arguments, folder_ / "stdout.txt", folder_ / "stderr.txt", stdinPath);
    RunResult result;
    result.status = child.wait();
    result.out = child.out();
    result.err = child.err();
    return result;
  }

  testing::TemporaryDirectory folder_;
};

const std::vector<std::string> kLaunchOps = {
    "social.settings", "bridge.create", "bundleLocation", "rootView.create", "rootView.background", "window.create",
    "window.rootViewController", "window.makeKeyAndVisible", "notificationCenter.delegate", "social.launch",
    "launch.return"};

std::vector<std::string> firstOps(const RunResult& run, size_t count) {
  std::vector<std::string> ops = run.ops();
  ops.resize(std::min(ops.size(), count));
  return ops;
}

// The launch writes its records in order, with the screen and appearance asked for, then the app stops at the end of the events.
TEST_F(QuorinRunTest, LaunchOrder) {
  RunResult result = run({}, {"--screen", "320x568", "--appearance", "dark"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(firstOps(result, kLaunchOps.size()), kLaunchOps);
  EXPECT_EQ(result.records("bridge.create").at(0).at("launchOptions"), nullptr);
  EXPECT_EQ(result.records("social.launch").at(0).at("launchOptions"), nullptr);
  std::string url(result.records("bundleLocation").at(0).at("url").as_string());
  EXPECT_EQ(url, "file://" + std::filesystem::path(bundle()).lexically_normal().string() + "/main.jsbundle");
  EXPECT_EQ(result.records("rootView.background").at(0).at("color"), "#000000");
  EXPECT_EQ(result.records("window.create").at(0).at("frame"), (boost::json::array{0, 0, 320, 568}));
  EXPECT_EQ(result.records("launch.return").at(0).at("result"), true);
  EXPECT_EQ(result.printed("started"), std::vector<value>{object{}}) << "the root component gets {}";
}

// Each launch option reaches the bridge and the social SDK unchanged, and the script can ask its module for it.
TEST_F(QuorinRunTest, LaunchOptionsReachTheScript) {
  writeScript(R"JS(
    Host.registerComponent('Quorin', function () {
      Host.modules.Linking.getInitialURL().then(function (url) { console.log('initialURL ' + JSON.stringify(url)); });
      Host.modules.PushNotifications.getInitialNotification().then(function (n) {
        console.log('initialNotification ' + JSON.stringify(n));
      });
    });)JS");
  std::string remote = writeFile("remote.json", R"({"aps":{"alert":"hello"},"item":7})");
  std::string local = writeFile("local.json", R"({"identifier":"reminder-1","content":{"title":"Tea"}})");
  struct Case {
    std::vector<std::string> options;
    value launchOptions;
    value initialURL;
    value initialNotification;
  };
  const Case cases[] = {
      {{"--launch-url", "myapp://item/1?x=y"},
       object{{"UIApplicationLaunchOptionsURLKey", "myapp://item/1?x=y"}}, "myapp://item/1?x=y", nullptr},
      {{"--launch-web-activity", "https://example.com/p"},
       object{{"UIApplicationLaunchOptionsUserActivityDictionaryKey",
               object{{"UIApplicationLaunchOptionsUserActivityTypeKey", "NSUserActivityTypeBrowsingWeb"},
                      {"UIApplicationLaunchOptionsUserActivityKey",
                       object{{"activityType", "NSUserActivityTypeBrowsingWeb"},
                              {"webpageURL", "https://example.com/p"}}}}}},
       "https://example.com/p", nullptr},
      {{"--launch-notification", remote},
       object{{"UIApplicationLaunchOptionsRemoteNotificationKey", boost::json::parse(readFile(remote))}}, nullptr,
       boost::json::parse(readFile(remote))},
      {{"--launch-local-notification", local},
       object{{"UIApplicationLaunchOptionsLocalNotificationKey", boost::json::parse(readFile(local))}}, nullptr,
       boost::json::parse(readFile(local))},
  };
  for (const Case& c : cases) {
    RunResult result = run({}, c.options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(firstOps(result, kLaunchOps.size()), kLaunchOps);
    EXPECT_EQ(result.records("bridge.create").at(0).at("launchOptions"), c.launchOptions) << c.options[0];
    EXPECT_EQ(result.records("social.launch").at(0).at("launchOptions"), c.launchOptions) << c.options[0];
    EXPECT_EQ(result.printed("initialURL"), std::vector<value>{c.initialURL}) << c.options[0];
    EXPECT_EQ(result.printed("initialNotification"), std::vector<value>{c.initialNotification}) << c.options[0];
  }
}

// Without the bundle the launch completes unchanged, then the runtime's fatal error ends the app with status 1.
TEST_F(QuorinRunTest, MissingBundleFailsAfterTheLaunch) {
  std::filesystem::remove(bundle() + "/main.jsbundle");
  RunResult result = run({R"({"type":"openURL","url":"myapp://never"})"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(firstOps(result, kLaunchOps.size()), kLaunchOps);
  EXPECT_EQ(result.records("bundleLocation").at(0).at("url"), nullptr);
  EXPECT_EQ(result.records("launch.return").at(0).at("result"), true);
  EXPECT_TRUE(result.records("openURL.return").empty()) << "no event is delivered without a started script";
  // A line of its own (the log's info lines may come before it).
  const std::string err = "\n" + result.err;
  EXPECT_NE(err.find("\nquorin: the script failed: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("main.jsbundle"), std::string::npos) << "the message says what is missing: " << result.err;
}

// A script that throws at its top level ends the app with status 1 and its error and stack on stderr.
TEST_F(QuorinRunTest, ScriptThrowingAtTopLevel) {
  writeScript("function explodeNow() { throw new Error('boom at the top'); }\nexplodeNow();\n");
  RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(firstOps(result, kLaunchOps.size()), kLaunchOps);
  EXPECT_NE(result.err.find("boom at the top"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("explodeNow"), std::string::npos) << "the stack: " << result.err;
}

// A listener added and removed turns the module's events on and off.
TEST_F(QuorinRunTest, ListenerTurnsEventsOnAndOff) {
  writeScript(R"JS(
    Host.registerComponent('Quorin', function () {
      var subscription = Host.addListener('Linking', 'url', function (event) {
        console.log('url ' + JSON.stringify(event.url));
        subscription.remove();
      });
    });)JS");
  RunResult result = run({R"({"type":"openURL","url":"myapp://first"})", R"({"type":"openURL","url":"myapp://second"})"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.printed("url"), std::vector<value>{"myapp://first"});
  ASSERT_EQ(result.records("openURL.return").size(), 2u);
  EXPECT_EQ(result.records("openURL.return")[1].at("result"), true);
}

// The routing's edge cases, through the events file, as the script sees them.
TEST_F(QuorinRunTest, EventRoutingEdgeCases) {
  const std::string token32 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  std::string expected32 = token32;
  std::transform(expected32.begin(), expected32.end(), expected32.begin(), ::tolower);
  RunResult result = run({
      R"({"type":"registered","deviceToken":"0AFF"})",
      R"({"type":"registered","deviceToken":""})",
      R"({"type":"registered","deviceToken":")" + token32 + R"("})",
      R"({"type":"registrationFailed","error":{"domain":"NSCocoaErrorDomain","code":3010,"message":"no service","userInfo":{"why":"sim"}}})",
      R"({"type":"remoteNotification","payload":{"aps":{"alert":"a"},"notificationId":"mine","remote":false}})",
      R"({"type":"remoteNotification","payload":{"aps":{"alert":"a"},"notificationId":"mine","remote":false}})",
      "this is not json",
      R"({"type":"notificationResponse","notification":{"identifier":"push-1","remote":true,"content":{"userInfo":{"k":"v"}}}})",
      R"({"type":"notificationResponse","notification":{"identifier":"local-1"},"actionIdentifier":"reply","userText":"on my way"})",
      R"({"type":"willPresent","notification":{"identifier":"fg-1","remote":true}})",
      R"({"type":"shake"})",
      R"({"type":"memoryWarning"})",
      R"({"type":"openURL","url":"Social123456789://authorize?code=1"})",
      R"({"type":"openURL","url":"myapp://item/9"})",
  });
  EXPECT_EQ(result.status, 0) << result.err;

  std::vector<value> tokens = result.printed("event PushNotifications.remoteNotificationsRegistered");
  EXPECT_EQ(tokens, (std::vector<value>{object{{"deviceToken", "0aff"}}, object{{"deviceToken", ""}},
                                        object{{"deviceToken", expected32}}}));
  EXPECT_EQ(result.printed("event PushNotifications.remoteNotificationRegistrationError"),
            (std::vector<value>{object{{"message", "no service"}, {"code", 3010}, {"details", object{{"why", "sim"}}}}}));

  std::vector<value> remote = result.printed("event PushNotifications.remoteNotificationReceived");
  ASSERT_EQ(remote.size(), 2u) << "the responses never produce remoteNotificationReceived";
  EXPECT_NE(remote[0].at("notificationId"), remote[1].at("notificationId"));
  EXPECT_NE(remote[0].at("notificationId"), "mine");
  EXPECT_EQ(remote[0].at("remote"), true);

  std::vector<value> responses = result.printed("event PushNotifications.localNotificationReceived");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].at("identifier"), "push-1");
  EXPECT_EQ(responses[0].at("userInfo").at("userInteraction"), 1);
  EXPECT_EQ(responses[0].at("userInfo").at("k"), "v");
  EXPECT_FALSE(responses[0].as_object().contains("userText"));
  EXPECT_EQ(responses[1].at("actionIdentifier"), "reply");
  EXPECT_EQ(responses[1].at("userText"), "on my way");
  EXPECT_EQ(result.records("responseCompletion").size(), 2u) << "one completion per response";

  EXPECT_EQ(result.records("presentationOptions"), (std::vector<object>{{{"op", "presentationOptions"}, {"options", 7}}}));

  EXPECT_EQ(result.records("social.openURL"),
            (std::vector<object>{{{"op", "social.openURL"}, {"url", "Social123456789://authorize?code=1"}, {"handled", true}},
                                 {{"op", "social.openURL"}, {"url", "myapp://item/9"}, {"handled", false}}}));
  EXPECT_EQ(result.printed("event Linking.url"), (std::vector<value>{object{{"url", "myapp://item/9"}}}))
      << "the URL the social SDK handled never reaches the script";
  EXPECT_EQ(result.records("openURL.return").size(), 2u);
  for (const object& answer : result.records("openURL.return")) EXPECT_EQ(answer.at("result"), true);

  EXPECT_NE(result.err.find("events.jsonl:7: not valid JSON"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("events.jsonl:11: unknown type \"shake\""), std::string::npos) << result.err;
}

// Standard input serves as the events file.
TEST_F(QuorinRunTest, EventsFromStandardInput) {
  RunResult result = run({R"({"type":"openURL","url":"myapp://stdin"})"}, {}, /*eventsOnStdin=*/true);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.printed("event Linking.url"), (std::vector<value>{object{{"url", "myapp://stdin"}}}));
}

// At the end of the events the app waits for a pending timer; a quit drops one that would never end.
TEST_F(QuorinRunTest, TimersAndQuit) {
  writeScript(R"JS(
    Host.registerComponent('Quorin', function () {
      setTimeout(function () { console.log('timer "fired"'); }, 30);
    });)JS");
  RunResult waited = run({});
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.printed("timer"), std::vector<value>{"fired"});

  writeScript(R"JS(
    Host.registerComponent('Quorin', function () {
      setInterval(function () {}, 1000000);
      console.log('interval "set"');
    });)JS");
  RunResult quit = run({R"({"type":"quit"})", R"({"type":"openURL","url":"myapp://after-quit"})"});
  EXPECT_EQ(quit.status, 0) << quit.err;
  EXPECT_EQ(quit.printed("interval"), std::vector<value>{"set"});
  EXPECT_TRUE(quit.records("openURL.return").empty()) << "nothing is delivered after quit";
}

// Animation frames without a window come from a 60 Hz clock: the frame times
// a bundle measures are steps of 1/60 s, between its request and now, and at
// the end of the events the app waits for the frame callbacks as it waits
// for timers.
TEST_F(QuorinRunTest, AnimationFramesAtSixtyHertz) {
  writeScript(R"JS(
    Host.registerComponent('Quorin', function () {
      var requested = performance.now();
      var times = [];
      requestAnimationFrame(function frame(time) {
        times.push(time);
        if (times.length < 6) { requestAnimationFrame(frame); return; }
        var now = performance.now();
        var steps = times.slice(1).map(function (t, i) { return (t - times[i]) / (1000 / 60); });
        console.log('frames ' + JSON.stringify({
          count: times.length,
          inOrder: times[0] >= requested && times[5] <= now,
          wholeSteps: steps.every(function (s) { return s > 0.999 && Math.abs(s - Math.round(s)) < 0.001; }),
        }));
      });
    });)JS");
  RunResult result = run({});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.printed("frames"), (std::vector<value>{object{{"count", 6}, {"inOrder", true}, {"wholeSteps", true}}}));
}

// An animation that never ends is no work: the events still come between
// its frames, and a quit ends it.
TEST_F(QuorinRunTest, EndlessAnimationLetsEventsThrough) {
  writeScript(R"JS(
    Host.registerComponent('Quorin', function () {
      var frames = 0;
      requestAnimationFrame(function tick() { ++frames; requestAnimationFrame(tick); });
      Host.addListener('Linking', 'url', function (event) { console.log('url ' + JSON.stringify(event.url)); });
    });)JS");
  RunResult result = run({R"({"type":"openURL","url":"myapp://one"})", R"({"type":"openURL","url":"myapp://two"})",
                          R"({"type":"quit"})"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.printed("url"), (std::vector<value>{"myapp://one", "myapp://two"}));
}

// A reload asks for the bundle again and starts the component again.
TEST_F(QuorinRunTest, Reload) {
  RunResult result = run({R"({"type":"reload"})"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.records("bundleLocation").size(), 2u);
  EXPECT_EQ(result.printed("started").size(), 2u);
}

// An app folder whose path holds characters a URL must escape is found and run.
TEST_F(QuorinRunTest, BundlePathNeedingEscapes) {
  std::string odd = folder_ / "My App 100%#1.app";
  std::filesystem::rename(bundle(), odd);
  RunResult result = runProcess({quorinPath(), "--main-bundle", odd, "--container", folder_ / "container", "--trace",
                                 folder_ / "trace.jsonl", "--events", "/dev/null", "--vendor-id", "none"},
                                "/dev/null");
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<object> trace = testing::parseJsonLines(readFile(folder_ / "trace.jsonl"));
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[2].at("url"), value("file://" + folder_.path() + "/My%20App%20100%25%231.app/main.jsbundle"));
  EXPECT_EQ(result.printed("started"), std::vector<value>{object{}});
}

// Bad arguments and bad app folders end with status 2 and a one-line message.
TEST_F(QuorinRunTest, BadInvocations) {
  struct Case {
    std::optional<std::string> info;  // Info.json written first; nothing: removed
    std::vector<std::string> extra;
    std::string message;
  };
  const Case cases[] = {
      {R"({"bundleIdentifier":"com.quorin.e2e"})", {"--bogus"}, "unknown option --bogus"},
      {R"({"bundleIdentifier":"com.quorin.e2e"})", {"--screen", "wide"}, "bad value for --screen"},
      {R"({"SocialAppID":"1"})", {}, "Info.json: bundleIdentifier is missing"},
      {std::nullopt, {}, "Info.json: missing in"},
      {"[]", {}, "Info.json: not a JSON object"},
      {R"({"bundleIdentifier":"com.quorin.e2e"})", {"--launch-notification", "/nonexistent.json"}, "no such file"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(bundle() + "/Info.json");
    if (c.info) writeInfo(*c.info);
    RunResult result = run({}, c.extra);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Outside a session bus the host says so in an info line of its own
    // before it reads a launch file; the message is still the one line.
    std::string err = result.err;
    if (size_t noBus = err.find("no session bus ("); noBus != std::string::npos) {
      const size_t lineStart = err.rfind('\n', noBus);
      const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
      err.erase(from, err.find('\n', noBus) + 1 - from);
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.trace.empty()) << "nothing is launched";
  }
  RunResult missingEvents = runProcess({quorinPath(), "--main-bundle", bundle(), "--events", folder_ / "none.jsonl"}, "/dev/null");
  EXPECT_EQ(missingEvents.status, 2);
  EXPECT_NE(missingEvents.err.find("--events"), std::string::npos) << missingEvents.err;
}

// --help prints the usage and exits 0.
TEST_F(QuorinRunTest, Help) {
  RunResult result = runProcess({quorinPath(), "--help"}, "/dev/null");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("usage: quorin", 0), 0u) << result.out;
}

// After the primary store's clearAll, the legacy store's directory is copied
// in again by the next creation of the primary store: at a reload and after a
// restart of the host, as long as nothing created the primary directory in
// between. The legacy directory itself stays.
TEST_F(QuorinRunTest, LegacyDataReturnsAfterClearAllAcrossReloadAndRestart) {
  std::filesystem::path container = std::filesystem::path(folder_.path()) / "container";
  std::filesystem::path legacy = container / "Documents/KeyValueStore_V1";
  std::filesystem::path primary = container / "Library/Application Support/com.quorin.e2e/KeyValueStore_V1";
  std::filesystem::create_directories(legacy);
  std::ofstream(legacy / "manifest.json") << R"({"k":"from legacy"})";
  writeScript(R"JS(
    Host.registerComponent('Quorin', function () {
      var store = Host.modules.KeyValueStore;
      store.getMany(['k'], function (errors, pairs) {
        console.log('value ' + JSON.stringify(pairs[0][1]));
        store.clearAll(function (error) { console.log('cleared ' + JSON.stringify(error)); });
      });
    });)JS");

  RunResult first = run({R"({"type":"reload"})"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.printed("value"), (std::vector<value>{"from legacy", "from legacy"})) << "copied at launch and at the reload";
  EXPECT_EQ(first.printed("cleared"), (std::vector<value>{nullptr, nullptr}));
  EXPECT_FALSE(std::filesystem::exists(primary)) << "clearAll removed it";

  RunResult restarted = run({});
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_EQ(restarted.printed("value"), std::vector<value>{"from legacy"}) << "copied again after the restart";
  EXPECT_EQ(readFile(legacy / "manifest.json"), R"({"k":"from legacy"})") << "the legacy directory stays as it was";
}

// Arguments the script makes cheaply but the host cannot hold (an array
// length of 2^32 - 1, nesting beyond the limit) are the README's
// E_INVALID_ARGUMENT reply; the host goes on (this once aborted it).
TEST_F(QuorinRunTest, HostileArgumentsAreInvalidArgumentReplies) {
  writeScript(R"JS(
    Host.registerComponent('Quorin', function () {
      var store = Host.modules.KeyValueStore;
      var deep = 0;
      for (var i = 0; i < 1001; ++i) deep = [deep];
      store.getMany(new Array(4294967295), function (error) {
        console.log('huge ' + JSON.stringify(error.code));
        store.setMany([['k', deep]], function (errors) {
          console.log('deep ' + JSON.stringify(errors && errors.code));
        });
      });
    });)JS");
  RunResult result = run({});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.printed("huge"), std::vector<value>{"E_INVALID_ARGUMENT"}) << result.out << result.err;
  EXPECT_EQ(result.printed("deep"), std::vector<value>{"E_INVALID_ARGUMENT"}) << result.out << result.err;
}

}  // namespace
}  // namespace quorin
