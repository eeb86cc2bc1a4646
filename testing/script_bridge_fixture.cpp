/*
 * Defines the three test modules the bridge fixture registers, the shared state they write into,
 * and the case runner. Probe's report appends the script's value and a test-supplied snapshot to
 * gProbe under its mutex, then wakes waitFor. Echo records every argument list in gEcho and
 * answers in a way chosen by the method name. Publisher forwards an event and answers whether it
 * was observed. runCases builds one bundle that awaits each case in turn, reports every outcome at
 * once, and compares each with its expected JSON.
 */
#include "testing/script_bridge_fixture.h"

namespace quorin::script::testing {

// A function-local static, made on the first call and kept for the whole process, so all three
// modules in every test share one queue.
TaskQueue& moduleQueue() {
  static std::unique_ptr<TaskQueue> queue = newSerialQueue("test-modules");
  return *queue;
}

namespace {



// Module "Probe": report(value, callback) records `value` (and a snapshot made
// before the reply, so it shows the state before the script goes on).
class ProbeModule final : public ScriptModule {
 public:
  std::string_view name() const override { return "Probe"; }
  std::vector<MethodSpec> methods() const override { return {{"report", MethodKind::Callback}}; }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view, json::array arguments, Responder responder) override {
    {
      MutexLock lock(gProbe.mutex);
      // The snapshot is taken inside the lock and before the reply below. It therefore sees the
      // state as it was when the script called report, before the callback lets the script go on.
      // A missing snapshot function, or a missing argument, is recorded as null.
      gProbe.snapshots.push_back(gProbe.snapshot ? gProbe.snapshot() : json::value());
      gProbe.reports.push_back(arguments.empty() ? json::value() : arguments[0]);
    }
    // The lock is released before the notify; waitFor re-checks the report count under the mutex,
    // so no wakeup is lost.
    gProbe.changed.notifyAll();
    responder.reply({});
  }
};


// Module "Echo": answers with what it was given, in each way an operation can.
class EchoModule final : public ScriptModule {
 public:
  // created and destroyed count instances, so a test can tell when the bridge makes and frees its
  // modules.
  EchoModule() { ++gEcho.created; }
  ~EchoModule() override { ++gEcho.destroyed; }
  std::string_view name() const override { return "Echo"; }
  std::vector<MethodSpec> methods() const override {
    return {{"echo", MethodKind::Callback},     {"twice", MethodKind::Callback},
            {"silent", MethodKind::Callback},   {"hold", MethodKind::Callback},
            {"resolve", MethodKind::Promise},   {"reject", MethodKind::Promise}};
  }
  json::object constants() override {
    ++gEcho.constantsGathered;
    return {{"answer", 42}, {"label", "echo"}};
  }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view method, json::array arguments, Responder responder) override {
    {
      MutexLock lock(gEcho.mutex);
      // Every call records its arguments before answering, whatever the method, including an
      // unknown one.
      gEcho.received.push_back(arguments);
    }
    if (method == "echo") {
      responder.reply(std::move(arguments));
    } else if (method == "twice") {
      // Answers the same callback twice, so a test can see what the bridge does with the second
      // answer.
      responder.reply({"first"});
      responder.reply({"second"});
    } else if (method == "silent") {
      // No answer: the responder answers with an error as it goes.
    } else if (method == "hold") {
      MutexLock lock(gEcho.mutex);
      // The responder moves into gEcho.held, so the call stays unanswered until a test uses it or
      // reset() drops it.
      gEcho.held.emplace(std::move(responder));
    } else if (method == "resolve") {
      responder.resolve(arguments.empty() ? json::value() : arguments[0]);
    } else if (method == "reject") {
      responder.reject("E_TEST", "refused on purpose");
    }
  }
  void invalidate() override { ++gEcho.invalidated; }
};

// Module "Publisher": publish(eventName, payload, callback) sends the event
// (dropped unless the script listens) and answers whether it was listened to.
class PublisherModule final : public ScriptModule {
 public:
  std::string_view name() const override { return "Publisher"; }
  std::vector<MethodSpec> methods() const override { return {{"publish", MethodKind::Callback}}; }
  TaskQueue& methodQueue() override { return moduleQueue(); }
  void invoke(std::string_view, json::array arguments, Responder responder) override {
    // Whether the event is observed is read before the event is sent. The event goes out only with
    // exactly two arguments and a string name. Any other arguments still get an answer.
    bool observed = isObserved();
    if (arguments.size() == 2 && arguments[0].is_string()) {
      sendEvent(arguments[0].get_string(), arguments[1]);
    }
    responder.reply({observed});
  }
};

}  // namespace

// Both are cleared by the fixture's SetUp before each test.
Probe gProbe;
EchoCounters gEcho;

std::unique_ptr<ScriptModule> makeProbe(const ModuleContext&) { return std::make_unique<ProbeModule>(); }
std::unique_ptr<ScriptModule> makeEcho(const ModuleContext&) { return std::make_unique<EchoModule>(); }
std::unique_ptr<ScriptModule> makePublisher(const ModuleContext&) { return std::make_unique<PublisherModule>(); }

// Each expression is wrapped in an async arrow, so a synchronous throw becomes a rejection and the
// try catches it. For example, cases {"1+1","2"} and {"null.x","throws TypeError"} yield
// [{value:2},{threw:"TypeError"}]. An undefined value becomes the string '(undefined)', because
// JSON has no undefined, so its expected text is "\"(undefined)\"".
void ScriptBridgeTest::runCases(const std::vector<ScriptCase>& cases, const std::string& prologue) {
  std::string source = prologue + "\nconst cases = [\n";
  for (const ScriptCase& c : cases) source += "  async () => (" + std::string(c.expression) + "),\n";
  source += R"(];
    (async () => {
      const out = [];
      for (const run of cases) {
        try {
          const value = await run();
          out.push({ value: value === undefined ? '(undefined)' : value });
        } catch (e) {
          out.push({ threw: e && e.name ? String(e.name) : 'non-error ' + String(e) });
        }
      }
      report(out);
    })();
  )";
  start(source);
  // start() prepends kReport, so report exists in the bundle; the runner sends exactly one report
  // holding every outcome.
  auto reports = gProbe.waitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  const json::array& outcomes = reports[0].as_array();
  ASSERT_EQ(outcomes.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string expected = cases[i].expected;
    const json::object& outcome = outcomes[i].as_object();
    // substr(7) drops the seven characters of "throws ". The whole object is compared, so a case
    // that returned a value also fails here.
    if (expected.rfind("throws ", 0) == 0) {
      EXPECT_EQ(json::serialize(outcome), json::serialize(json::object{{"threw", expected.substr(7)}}))
          << cases[i].expression;
    } else {
      // An ASSERT stops the loop, so cases after the first unexpected throw go unchecked.
      ASSERT_TRUE(outcome.contains("value")) << cases[i].expression << " threw " << json::serialize(outcome);
      // Parsing and reserializing the expected text makes spacing irrelevant, but object keys must
      // still appear in the same order.
      EXPECT_EQ(json::serialize(outcome.at("value")), json::serialize(json::parse(expected))) << cases[i].expression;
    }
  }
}

}  // namespace quorin::script::testing
