// Runs the built `quorin --headless` on an app that commits a view tree, and
// reads and presses it from outside with `quorin ui tree` and `quorin tap`,
// on the test session's bus: what the tools print and what the script heard.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "testing/child_process.h"
#include "testing/dbus_mock.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

namespace json = boost::json;
using testing::ChildProcess;
using testing::quorinExecutablePath;
using testing::waitUntil;

// A row holding a pressable box and a Text; every press and layout event is
// printed as "event <json>"; "ready" once the first commit has resolved.
constexpr const char* kScript = R"JS(
Host.registerComponent('Quorin', function (props, rootTag) {
  var UI = Host.modules.UIManager;
  Host.addListener('UIManager', 'viewEvent', function (e) { console.log('event ' + JSON.stringify(e)); });
  UI.commit([
    ['create', 2, 'View', {flexDirection: 'row', height: 100, testID: 'row'}],
    ['create', 3, 'View', {width: 50, height: 40, testID: 'button', onPress: true, onPressIn: true,
                           onPressOut: true, onLayout: true}],
    ['create', 4, 'Text', {fontSize: 20, testID: 'label'}],
    ['create', 5, 'RawText', {text: 'Hello '}],
    ['create', 6, 'Text', {textTransform: 'uppercase'}],
    ['create', 7, 'RawText', {text: 'world'}],
    ['insert', 6, 7, null], ['insert', 4, 5, null], ['insert', 4, 6, null],
    ['insert', 2, 3, null], ['insert', 2, 4, null], ['insert', rootTag, 2, null]
  ]).then(function () {
    return UI.commit([['create', 8, 'View', {}], ['insert', 8, 8, null]]);
  }).catch(function (e) {
    console.log('refused ' + e.message);
    console.log('ready');
  });
});
)JS";

class UiToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIN_REQUIRE_BUS(testing::TestBus::kSession);
    std::filesystem::create_directory(bundle());
    std::ofstream(bundle() + "/Info.json") << R"({"bundleIdentifier":"com.quorin.uitools"})";
    std::ofstream(bundle() + "/main.jsbundle") << kScript;
  }
  std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
  std::string bundle() const { return path("Test.app"); }
  std::unique_ptr<ChildProcess> run(const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), quorinExecutablePath());
    arguments.insert(arguments.end(), {"--main-bundle", bundle(), "--container", path("container")});
    return std::make_unique<ChildProcess>(arguments, path(name + ".out"), path(name + ".err"), "/dev/null");
  }
  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome tool(std::vector<std::string> arguments) {
    std::unique_ptr<ChildProcess> child = run("tool", std::move(arguments));
    int status = child->wait();
    return {status, child->out(), child->err()};
  }
  testing::TemporaryDirectory folder_;
};

// The tree as the script committed it, laid out at --screen; taps by point and by test id go through the press
// path, and the script gets pressIn, pressOut, press in that order.
TEST_F(UiToolsTest, TreeAndTapFromOutside) {
  std::unique_ptr<ChildProcess> app = run("app", {"--headless", "--screen", "300x600", "--vendor-id", "none"});
  ASSERT_TRUE(waitUntil([&] { return app->out().find("ready\n") != std::string::npos || !app->running(); }))
      << app->err();
  EXPECT_NE(app->out().find("refused operation 1 (insert): view 8 cannot be inserted into itself\n"), std::string::npos)
      << app->out();

  Outcome tree = tool({"ui", "tree"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  json::value described = json::parse(tree.out);
  EXPECT_EQ(json::serialize(described.at("frame")), "[0,0,300,600]");
  const json::value& row = described.at("children").at(0);
  EXPECT_EQ(row.at("testID"), "row");
  EXPECT_EQ(json::serialize(row.at("frame")), "[0,0,300,100]");
  const json::value& button = row.at("children").at(0);
  EXPECT_EQ(json::serialize(button), R"({"tag":3,"class":"View","testID":"button","frame":[0,0,50,40]})");
  const json::value& label = row.at("children").at(1);
  EXPECT_EQ(label.at("text"), "Hello WORLD");
  EXPECT_EQ(label.at("class"), "Text");
  EXPECT_FALSE(described.as_object().contains("testID"));  // members without a value are left out

  Outcome byId = tool({"tap", "--test-id", "button"});
  ASSERT_EQ(byId.status, 0) << byId.err;
  EXPECT_EQ(byId.out, "{\"target\":3}\n");
  Outcome byPoint = tool({"tap", "10", "10"});
  EXPECT_EQ(byPoint.out, "{\"target\":3}\n");
  Outcome missed = tool({"tap", "200", "300"});
  EXPECT_EQ(missed.out, "{\"target\":null}\n");
  Outcome unknown = tool({"tap", "--test-id", "nothing"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "quorin: no view has the testID \"nothing\"\n");
  Outcome bad = tool({"tap", "x", "1"});
  EXPECT_EQ(bad.status, 2);

  const std::string pressIn = R"(event {"target":3,"type":"pressIn","pageX":25,"pageY":20,"locationX":25,"locationY":20})";
  ASSERT_TRUE(waitUntil([&] {
    std::string out = app->out();
    size_t first = out.find(pressIn);
    return first != std::string::npos && out.find("\"type\":\"press\"", out.find("\"type\":\"press\"", first) + 1) !=
                                             std::string::npos;
  })) << app->out();
  std::string out = app->out();
  size_t in = out.find(pressIn), pressOut = out.find("\"type\":\"pressOut\"", in), press = out.find("\"type\":\"press\",", in);
  EXPECT_LT(in, pressOut);
  EXPECT_LT(pressOut, press);
  EXPECT_NE(out.find(R"(event {"target":3,"type":"layout","x":0,"y":0,"width":50,"height":40})"), std::string::npos);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(), 0) << app->err();
  // No app: the tools say so as send does.
  Outcome gone = tool({"ui", "tree"});
  EXPECT_EQ(gone.status, 3);
}

}  // namespace
}  // namespace quorin
