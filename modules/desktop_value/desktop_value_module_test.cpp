/*
 * Parameterized tests run the same three checks against both desktop-value modules, with each row
 * of kCases supplying the names, the two values and the setters that switch a DesktopState between
 * them. The fixture copies an inert bridge environment and points the copy's desktopState at its
 * own DesktopState, so a setter called in a test reaches only modules built from that copy. The
 * module test host makes the promise calls, turns listening on and records each published event,
 * which the tests compare in order.
 */
#include "modules/desktop_value/desktop_value_module.h"

#include <gtest/gtest.h>

#include "base/notification_hub.h"
#include "runtime/host_environment.h"
#include "platform/desktop/desktop_state.h"
#include "testing/module_test_host.h"
#include "testing/script_test_support.h"

namespace quorin {
namespace {

using ModuleFactoryFn = std::unique_ptr<ScriptModule> (*)(const ModuleContext&);

// One row per module: what tells them apart, and how the test changes its value.
struct ModuleCase {
  const char* name;
  ModuleFactoryFn factory;
  const char* constant;
  const char* operation;
  const char* event;
  const char* payloadKey;
  // initial is the value right after the fixture is built and other is the value setOther
  // produces; setInitial switches back, so a test can cause two changes in a row.
  const char* initial;
  const char* other;
  void (*setOther)(DesktopState& state);
  void (*setInitial)(DesktopState& state);
};

// Two rows, one per factory; a row's name also becomes the instance suffix through the lambda
// passed to INSTANTIATE_TEST_SUITE_P.
const ModuleCase kCases[] = {
    {"Lifecycle", newLifecycleModule, "state", "currentState", "stateChanged", "state", "active", "background",
     [](DesktopState& s) { s.setLifecycleState(LifecycleState::Background); },
     [](DesktopState& s) { s.setLifecycleState(LifecycleState::Active); }},
    {"ColorScheme", newColorSchemeModule, "scheme", "current", "changed", "scheme", "light", "dark",
     [](DesktopState& s) { s.setColorScheme(ColorScheme::Dark); },
     [](DesktopState& s) { s.setColorScheme(ColorScheme::Light); }},
};

class DesktopValueModuleTest : public ::testing::TestWithParam<ModuleCase> {
 protected:
  // inert_ is declared before environment_, so it exists when environment_ copies it; only the
  // copy gets desktopState, and inert_.environment() keeps none, which the defaults test relies
  // on.
  DesktopValueModuleTest() : environment_(inert_.environment()) { environment_.desktopState = &state_; }

  std::unique_ptr<ScriptModule> make(const HostEnvironment& environment) {
    // Each call builds a new module with the row's factory and default-constructed (null) launch
    // options.
    return GetParam().factory(ModuleContext{environment, launchOptions_});
  }

  script::testing::BridgeTestEnvironment inert_;
  NotificationHub hub_;
  // Starts at ColorScheme::Light, which is the initial value of the ColorScheme row.
  DesktopState state_{hub_, ColorScheme::Light};
  HostEnvironment environment_;
  boost::json::value launchOptions_;
  testing::ModuleTestHost host_;
};

// Name, one promise operation, and the constant and the operation give the value now.
TEST_P(DesktopValueModuleTest, ConstantAndOperationGiveTheValueNow) {
  const ModuleCase& c = GetParam();
  auto module = make(environment_);
  EXPECT_EQ(module->name(), c.name);
  ASSERT_EQ(module->methods().size(), 1u);
  EXPECT_EQ(module->methods()[0].name, c.operation);
  EXPECT_EQ(module->methods()[0].kind, MethodKind::Promise);
  EXPECT_EQ(module->constants(), (boost::json::object{{c.constant, c.initial}}));
  ScriptReply reply = host_.call(*module, c.operation, {}, MethodKind::Promise);
  EXPECT_EQ(reply.kind, ScriptReply::Kind::Resolve);
  EXPECT_EQ(reply.value, c.initial);
  // After the switch, both a new call and a new constants() report other, so the constant is read
  // each time it is gathered.
  c.setOther(state_);
  EXPECT_EQ(host_.call(*module, c.operation, {}, MethodKind::Promise).value, c.other);
  EXPECT_EQ(module->constants(), (boost::json::object{{c.constant, c.other}}));
  EXPECT_EQ(host_.call(*module, "noSuchOperation", {}, MethodKind::Promise).kind, ScriptReply::Kind::Reject);
}

// Each change is one event while the script listens; none while it does not, and none after invalidate.
TEST_P(DesktopValueModuleTest, ChangesAreEventsWhileTheScriptListens) {
  const ModuleCase& c = GetParam();
  auto module = make(environment_);
  // A change made before listen() publishes nothing, and it is not delivered later either, since
  // the count after listening ends at exactly 2.
  c.setOther(state_);
  EXPECT_TRUE(host_.events().empty());  // not listening
  host_.listen(*module);
  // Switching back and then forth again yields two events in order, each carrying the value of
  // that change.
  c.setInitial(state_);
  c.setOther(state_);
  std::vector<testing::ModuleTestHost::Event> events = host_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].module, c.name);
  EXPECT_EQ(events[0].name, c.event);
  EXPECT_EQ(events[0].payload, (boost::json::object{{c.payloadKey, c.initial}}));
  EXPECT_EQ(events[1].payload, (boost::json::object{{c.payloadKey, c.other}}));
  // After invalidate a further change adds nothing, so the recorded count stays at 2.
  module->invalidate();
  c.setInitial(state_);
  EXPECT_EQ(host_.events().size(), 2u);
}

// Without a desktop state the values are the defaults and nothing changes them.
TEST_P(DesktopValueModuleTest, WithoutDesktopStateTheDefaultsHold) {
  const ModuleCase& c = GetParam();
  // Built on the inert environment, this module never sees state_, so setOther below leaves its
  // constant and its reply at the initial value and publishes no event.
  auto module = make(inert_.environment());
  host_.listen(*module);
  c.setOther(state_);
  EXPECT_EQ(module->constants(), (boost::json::object{{c.constant, c.initial}}));
  EXPECT_EQ(host_.call(*module, c.operation, {}, MethodKind::Promise).value, c.initial);
  EXPECT_TRUE(host_.events().empty());
}

INSTANTIATE_TEST_SUITE_P(Modules, DesktopValueModuleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ModuleCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorin
