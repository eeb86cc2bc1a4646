/*
 * Tests the push-notification module through a ModuleTestHost that records published events and
 * answers script calls, and through a trace file that each test opens and reads back for
 * fetchCompletion records. A typical test makes a module, which becomes the live instance, has the
 * host listen to it, drives the class-level relays, then checks the events, the handler calls
 * recorded by HandlerCalls and the traced completions. The fixture's helpers deliver a remote
 * notification and return its notificationId, call finishRemoteNotification as a promise, and
 * capture the single localNotificationReceived record for a response. Further tests cover
 * teardown, which instance is live, a relay thread racing module turnover, the response record's
 * fields and date text, and getInitialNotification's order.
 */
#include "modules/push_notification/push_notification_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "platform/device/device_identifiers.h"
#include "testing/device_testing.h"
#include "base/log.h"
#include "testing/log_capture.h"
#include "testing/module_test_host.h"
#include "base/trace.h"

namespace quorin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ModuleTestHost;

// Records every call of the fetch completion handlers it hands out. The
// record is shared with the handlers, so a handler that a module finishes
// after the test's HandlerCalls has gone stays harmless.
class HandlerCalls {
 public:
  // Each handler copies the shared pointer, so every handler handed out by one HandlerCalls
  // appends to the same vector, in call order.
  FetchCompletionHandler handler() {
    return [results = results_](UIBackgroundFetchResult result) { results->push_back(result); };
  }
  const std::vector<UIBackgroundFetchResult>& results() const { return *results_; }

 private:
  std::shared_ptr<std::vector<UIBackgroundFetchResult>> results_ =
      std::make_shared<std::vector<UIBackgroundFetchResult>>();
};

// Sets TZ for the life of the object, then restores it.
class ScopedTimeZone {
 public:
  // Saves any TZ already set before overwriting it; tzset is called after setenv so local-time
  // conversions use the new zone.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // Restores the earlier state: a saved TZ is put back, otherwise the variable is removed again.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Holds no value when TZ was unset at construction.
  std::optional<std::string> saved_;
};

class PushNotificationModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One trace file per test name, so fetchCompletions() in one test never sees records another
    // test wrote.
    tracePath_ = ::testing::TempDir() + "push_trace_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
    // The test stops here if the trace cannot be opened, since the fetchCompletion checks depend
    // on reading this file.
    ASSERT_TRUE(Trace::open(tracePath_).ok());
  }
  void TearDown() override {
    // Closes the trace before its file is deleted.
    Trace::close();
    std::remove(tracePath_.c_str());
  }

  // The default launch options are JSON null. identifiers_ is a fixture member, so it outlives
  // every module made here, as the constructor requires.
  std::unique_ptr<PushNotificationModule> makeModule(boost::json::value launchOptions = nullptr) {
    return std::make_unique<PushNotificationModule>(std::move(launchOptions), identifiers_);
  }

  // The fetchCompletion records written so far.
  std::vector<boost::json::object> fetchCompletions() const {
    // Rereads the whole file on each call, one JSON object per line, so the result holds every
    // matching record written since SetUp; a line that is not an object makes as_object throw.
    std::vector<boost::json::object> records;
    std::ifstream in(tracePath_);
    for (std::string line; std::getline(in, line);) {
      boost::json::object record = boost::json::parse(line).as_object();
      if (record.at("op") == "fetchCompletion") records.push_back(record);
    }
    return records;
  }

  // The events of `name` received so far.
  std::vector<boost::json::object> eventsNamed(std::string_view name) const {
    std::vector<boost::json::object> payloads;
    for (const ModuleTestHost::Event& event : host_.events()) {
      // Checks on the way that every recorded event carries this module's name.
      EXPECT_EQ(event.module, "PushNotifications");
      if (event.name == name) payloads.push_back(event.payload.as_object());
    }
    return payloads;
  }

  // Delivers `payload` and returns the notificationId of the event it caused.
  std::string deliver(boost::json::object payload, HandlerCalls& calls) {
    PushNotificationModule::didReceiveRemoteNotification(std::move(payload), calls.handler());
    std::vector<boost::json::object> received = eventsNamed("remoteNotificationReceived");
    // On failure returns empty text, so a following finish call in the test uses an id that no
    // handler is kept under.
    if (received.empty()) {
      ADD_FAILURE() << "no remoteNotificationReceived event";
      return "";
    }
    // The newest such event belongs to this delivery, because the relay publishes before it
    // returns.
    return std::string(received.back().at("notificationId").as_string());
  }

  ScriptReply finishCall(ScriptModule& module, boost::json::array arguments) {
    // Calls the method as a promise, so the reply is a Resolve or a Reject.
    return host_.call(module, "finishRemoteNotification", std::move(arguments), MethodKind::Promise);
  }

  // The localNotificationReceived record for `response`.
  boost::json::object recordFor(const UNNotificationResponse& response) {
    // Clears earlier events first, so a test can call this repeatedly and still expect exactly one
    // record per call.
    host_.clearEvents();
    PushNotificationModule::didReceiveNotificationResponse(response);
    std::vector<boost::json::object> records = eventsNamed("localNotificationReceived");
    if (records.size() != 1) {
      ADD_FAILURE() << "expected one localNotificationReceived event, got " << records.size();
      return {};
    }
    return records[0];
  }

  // Declared before identifiers_, which is built with a reference to it, so it is constructed
  // first.
  testing::CallLog identifierCalls_;
  // Real random UUIDs, each one recorded.
  testing::FakeDeviceIdentifiers identifiers_{std::nullopt, identifierCalls_};
  ModuleTestHost host_;
  std::string tracePath_;
};

// The token is lowercase hex, two digits per byte in byte order, nothing else.
TEST_F(PushNotificationModuleTest, DeviceTokenAsLowercaseHex) {
  // Every byte value 0 to 255 in order, including NUL and values above 0x7f; each must still come
  // out as exactly two hex digits.
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  std::string allBytesHex;
  for (int b = 0; b < 256; ++b) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    allBytesHex += two;
  }
  struct Case {
    std::string token;
    std::string hex;
  };
  // The two-byte case checks byte order and lowercase; the empty and single-NUL cases check that
  // the token's length, not a terminator, decides what is encoded; the 32-byte prefix gives 64
  // digits.
  const Case cases[] = {
      {std::string("\x0a\xff", 2), "0aff"},
      {"", ""},
      {std::string(1, '\0'), "00"},
      {allBytes.substr(0, 32), allBytesHex.substr(0, 64)},
      {allBytes, allBytesHex},
  };
  auto module = makeModule();
  host_.listen(*module);
  // All relays run before any event is read, so the events must appear in case order.
  for (const Case& c : cases) {
    PushNotificationModule::didRegisterForRemoteNotificationsWithDeviceToken(c.token);
  }
  std::vector<boost::json::object> events = eventsNamed("remoteNotificationsRegistered");
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i], (boost::json::object{{"deviceToken", cases[i].hex}})) << i;
  }
  // 32 bytes at two digits each is 64 characters.
  EXPECT_EQ(events[3].at("deviceToken").as_string().size(), 64u);
}

// A failed registration reaches the script with description, code and user info.
TEST_F(PushNotificationModuleTest, RegistrationErrorCarriesMessageCodeDetails) {
  auto module = makeModule();
  host_.listen(*module);
  // The domain is set but is absent from the expected event, which carries only message, code and
  // details.
  SystemError error;
  error.domain = "NSCocoaErrorDomain";
  error.code = 3010;
  error.localizedDescription = "remote notifications are not supported";
  error.userInfo = {{"reason", "simulator"}, {"attempt", 2}};
  PushNotificationModule::didFailToRegisterForRemoteNotificationsWithError(error);
  EXPECT_THAT(eventsNamed("remoteNotificationRegistrationError"),
              ElementsAre(boost::json::object{{"message", "remote notifications are not supported"},
                                              {"code", 3010},
                                              {"details", {{"reason", "simulator"}, {"attempt", 2}}}}));
}

// Every payload entry arrives; "notificationId" and "remote" are the
// module's, replacing entries of those names; each delivery gets a new id.
TEST_F(PushNotificationModuleTest, RemoteNotificationEventAndFreshIds) {
  auto module = makeModule();
  host_.listen(*module);
  // The payload already has a sender's "notificationId" and a "remote" of false, so the module's
  // values must replace them; "extra" checks that a null entry survives.
  boost::json::object payload{{"aps", {{"alert", "hi"}, {"content-available", 1}}},
                              {"notificationId", "from-sender"},
                              {"remote", false},
                              {"extra", nullptr}};
  HandlerCalls calls;
  PushNotificationModule::didReceiveRemoteNotification(payload, calls.handler());
  PushNotificationModule::didReceiveRemoteNotification(payload, calls.handler());

  std::vector<boost::json::object> events = eventsNamed("remoteNotificationReceived");
  ASSERT_EQ(events.size(), 2u);
  std::set<std::string> ids;
  for (const boost::json::object& event : events) {
    // The event has exactly the payload's size because both of the module's keys already exist in
    // it and are replaced, not added.
    EXPECT_EQ(event.size(), payload.size());
    EXPECT_EQ(event.at("aps"), payload.at("aps"));
    EXPECT_TRUE(event.at("extra").is_null());
    EXPECT_EQ(event.at("remote"), true);
    ASSERT_TRUE(event.at("notificationId").is_string());
    EXPECT_TRUE(isUuidText(event.at("notificationId").as_string()));
    ids.insert(std::string(event.at("notificationId").as_string()));
  }
  // Two different ids: the identifier source's new random UUIDs, one per delivery.
  std::vector<std::string> issued = identifiers_.randomUUIDs();
  // Both ids must come from the identifier source, one new random UUID per delivery, and differ
  // from each other.
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids, std::set<std::string>(issued.begin(), issued.end()));
  // No handler has been called yet; both are kept until the script finishes them.
  EXPECT_THAT(calls.results(), IsEmpty());  // kept for the script
}

// finishRemoteNotification calls the handler once with the script's result
// and traces it; for each of the three results.
TEST_F(PushNotificationModuleTest, FinishCallsHandlerOnceWithResult) {
  struct Case {
    const char* text;
    UIBackgroundFetchResult result;
  };
  // Each script text maps to one handler result.
  const Case cases[] = {{"newData", UIBackgroundFetchResult::NewData},
                        {"noData", UIBackgroundFetchResult::NoData},
                        {"failed", UIBackgroundFetchResult::Failed}};
  auto module = makeModule();
  host_.listen(*module);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new HandlerCalls per case, so ElementsAre sees only this case's single call.
    HandlerCalls calls;
    std::string id = deliver({{"n", 1}}, calls);
    ScriptReply reply = finishCall(*module, {id, c.text});
    EXPECT_EQ(reply.kind, ScriptReply::Kind::Resolve);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_THAT(calls.results(), ElementsAre(c.result));
    // back() is this case's record, since each case adds exactly one.
    EXPECT_EQ(fetchCompletions().back(),
              (boost::json::object{{"op", "fetchCompletion"}, {"notificationId", id}, {"result", c.text}}));
  }
  EXPECT_EQ(fetchCompletions().size(), std::size(cases));
}

// A second finish, an unknown id or an unknown result changes nothing and
// logs a warning; the handler survives a bad result and can still be finished.
TEST_F(PushNotificationModuleTest, BadFinishDoesNothingAndWarns) {
  std::vector<std::string> warnings;
  // Collects only warnings; each bad call below must add exactly one.
  testing::ScopedLogCapture capture([&](LogLevel level, bool, std::string_view message) {
    if (level == LogLevel::Warning) warnings.emplace_back(message);
  });
  auto module = makeModule();
  host_.listen(*module);
  HandlerCalls first, second;
  std::string firstId = deliver({}, first);
  std::string secondId = deliver({}, second);

  // The first handler is finished before the bad cases, so later finishes of firstId meet an id
  // that is no longer kept.
  ASSERT_EQ(finishCall(*module, {firstId, "newData"}).kind, ScriptReply::Kind::Resolve);
  struct Case {
    std::string id;
    std::string result;
  };
  // Result texts are matched exactly, so "NewData" with a capital N and the empty text are both
  // unknown.
  const Case bad[] = {{firstId, "newData"},          // second call
                      {firstId, "failed"},           // second call, other result
                      {"no-such-id", "noData"},      // unknown id
                      {secondId, "NewData"},         // bad result text
                      {secondId, ""}};               // bad result text
  for (const Case& c : bad) {
    SCOPED_TRACE(c.id + " " + c.result);
    size_t warningsBefore = warnings.size();
    ScriptReply reply = finishCall(*module, {c.id, c.result});
    // A bad finish still resolves the promise; only the warning marks it.
    EXPECT_EQ(reply.kind, ScriptReply::Kind::Resolve);
    EXPECT_EQ(warnings.size(), warningsBefore + 1);
  }
  EXPECT_THAT(first.results(), ElementsAre(UIBackgroundFetchResult::NewData));
  EXPECT_THAT(second.results(), IsEmpty());
  // Only the one real finish was traced; the bad calls wrote no record.
  EXPECT_EQ(fetchCompletions().size(), 1u);

  // The second handler was still kept after two bad-result attempts and finishes normally now.
  ASSERT_EQ(finishCall(*module, {secondId, "failed"}).kind, ScriptReply::Kind::Resolve);
  EXPECT_THAT(second.results(), ElementsAre(UIBackgroundFetchResult::Failed));
}

// Arguments that are not two texts are a rejection, never a crash, and
// leave the handler kept.
TEST_F(PushNotificationModuleTest, FinishRejectsWrongArgumentTypes) {
  auto module = makeModule();
  host_.listen(*module);
  HandlerCalls calls;
  std::string id = deliver({}, calls);
  // Covers no arguments, a missing result, a numeric result, a numeric id, two nulls and one
  // argument too many; each must reject with E_INVALID_ARGUMENT.
  const boost::json::array cases[] = {{}, {id}, {id, 1}, {1, "noData"}, {nullptr, nullptr}, {id, "noData", 3}};
  for (const boost::json::array& arguments : cases) {
    SCOPED_TRACE(boost::json::serialize(arguments));
    ScriptReply reply = finishCall(*module, arguments);
    EXPECT_EQ(reply.kind, ScriptReply::Kind::Reject);
    EXPECT_EQ(reply.value.as_object().at("code"), "E_INVALID_ARGUMENT");
  }
  // No rejected call consumed the kept handler.
  EXPECT_THAT(calls.results(), IsEmpty());
}

// Invalidate finishes every handler the script left with noData, traced,
// exactly once; later relays reach nothing.
TEST_F(PushNotificationModuleTest, InvalidateFinishesTheRestWithNoData) {
  auto module = makeModule();
  host_.listen(*module);
  HandlerCalls finished, left1, left2;
  std::string finishedId = deliver({}, finished);
  std::string id1 = deliver({}, left1);
  std::string id2 = deliver({}, left2);
  ASSERT_EQ(finishCall(*module, {finishedId, "newData"}).kind, ScriptReply::Kind::Resolve);

  // Only the two handlers the script left are finished here; the one already finished is not
  // called again.
  module->invalidate();
  EXPECT_THAT(finished.results(), ElementsAre(UIBackgroundFetchResult::NewData));
  EXPECT_THAT(left1.results(), ElementsAre(UIBackgroundFetchResult::NoData));
  EXPECT_THAT(left2.results(), ElementsAre(UIBackgroundFetchResult::NoData));
  std::set<std::string> tracedNoData;
  for (const boost::json::object& record : fetchCompletions()) {
    if (record.at("result") == "noData") tracedNoData.insert(std::string(record.at("notificationId").as_string()));
  }
  // The traced noData records name exactly the two left-over ids.
  EXPECT_EQ(tracedNoData, (std::set<std::string>{id1, id2}));

  // Three records in all: the script's newData and invalidate's two noData; destruction adds none.
  module.reset();  // destruction after invalidate finishes nothing twice
  EXPECT_EQ(left1.results().size(), 1u);
  EXPECT_EQ(fetchCompletions().size(), 3u);
}

// A module destroyed without invalidate still finishes what it kept.
TEST_F(PushNotificationModuleTest, DestructionFinishesKeptHandlers) {
  auto module = makeModule();
  host_.listen(*module);
  HandlerCalls calls;
  deliver({}, calls);
  module.reset();
  // With no invalidate call, the destructor is what finishes the kept handler.
  EXPECT_THAT(calls.results(), ElementsAre(UIBackgroundFetchResult::NoData));
}

// With nobody listening no event is published and the handler, which nobody
// could finish, is finished with noData at once.
TEST_F(PushNotificationModuleTest, NoEventsWhileNobodyListens) {
  auto module = makeModule();
  // Passing 0 leaves the module with no listener for this first part.
  host_.listen(*module, 0);
  HandlerCalls calls;
  PushNotificationModule::didRegisterForRemoteNotificationsWithDeviceToken("\x01");
  PushNotificationModule::didFailToRegisterForRemoteNotificationsWithError(SystemError{});
  // This handler could never be finished by a script, so it is finished with NoData before the
  // relay returns.
  PushNotificationModule::didReceiveRemoteNotification({{"a", 1}}, calls.handler());
  PushNotificationModule::didReceiveNotificationResponse(UNNotificationResponse{});
  EXPECT_THAT(host_.events(), IsEmpty());
  EXPECT_THAT(calls.results(), ElementsAre(UIBackgroundFetchResult::NoData));
  // The immediate finish is traced like any other.
  ASSERT_EQ(fetchCompletions().size(), 1u);
  EXPECT_EQ(fetchCompletions()[0].at("result"), "noData");

  // Listening again turns publishing back on.
  host_.listen(*module, 1);
  // The same relay now publishes, showing the module was not disabled by the earlier drops.
  PushNotificationModule::didRegisterForRemoteNotificationsWithDeviceToken("\x01");
  EXPECT_EQ(eventsNamed("remoteNotificationsRegistered").size(), 1u);
}

// With no live instance (none made, or the last one invalidated) the relays
// publish nothing; a fetch handler is finished with noData, untagged.
TEST_F(PushNotificationModuleTest, RelaysReachNothingWithoutLiveInstance) {
  // Runs all four relays once with a new fetch handler.
  auto relayAll = [](HandlerCalls& calls) {
    PushNotificationModule::didRegisterForRemoteNotificationsWithDeviceToken("\x01");
    PushNotificationModule::didFailToRegisterForRemoteNotificationsWithError(SystemError{});
    PushNotificationModule::didReceiveRemoteNotification({{"a", 1}}, calls.handler());
    PushNotificationModule::didReceiveNotificationResponse(UNNotificationResponse{});
  };
  HandlerCalls before;
  // No module exists yet, so nothing is live.
  relayAll(before);
  EXPECT_THAT(before.results(), ElementsAre(UIBackgroundFetchResult::NoData));

  auto module = makeModule();
  host_.listen(*module);
  // The module still exists but is no longer live after invalidate.
  module->invalidate();
  HandlerCalls after;
  relayAll(after);
  EXPECT_THAT(host_.events(), IsEmpty());
  EXPECT_THAT(after.results(), ElementsAre(UIBackgroundFetchResult::NoData));
  // No id is drawn when no module takes the notification.
  EXPECT_THAT(identifiers_.randomUUIDs(), IsEmpty());
  // Every record here comes from a handler that reached no module, so none carries an id.
  for (const boost::json::object& record : fetchCompletions()) {
    EXPECT_TRUE(record.at("notificationId").is_null());
  }
}

// The newest module is the live one; invalidating an older one leaves it live.
TEST_F(PushNotificationModuleTest, NewestInstanceIsLive) {
  // A separate host for the older module shows whether any event still reaches it.
  ModuleTestHost oldHost;
  auto older = makeModule();
  oldHost.listen(*older);
  auto newer = makeModule();
  host_.listen(*newer);
  // Invalidating the older module must not clear the newer one's live status.
  older->invalidate();
  older.reset();
  PushNotificationModule::didRegisterForRemoteNotificationsWithDeviceToken("\xab");
  EXPECT_THAT(oldHost.events(), IsEmpty());
  EXPECT_EQ(eventsNamed("remoteNotificationsRegistered").size(), 1u);
}

// Relays from another thread while modules come and go: every handler is
// finished exactly once, whichever module (or none) it met.
TEST_F(PushNotificationModuleTest, RelaysRacingTeardownFinishEveryHandlerOnce) {
  constexpr int kRelays = 500;
  // Atomic and shared because handlers may run on the relay thread (finished at once) or on this
  // thread (invalidate or destruction).
  auto finished = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> relaying{true};
  // The relays start while a module is live, then modules come and go.
  auto module = makeModule();
  host_.listen(*module);
  std::thread relayer([&] {
    for (int i = 0; i < kRelays; ++i) {
      PushNotificationModule::didReceiveRemoteNotification({{"i", i}},
                                                           [finished](UIBackgroundFetchResult) { ++*finished; });
    }
    relaying = false;
  });
  // Each pass invalidates the live module while relays keep arriving; a relay may also land
  // between invalidate and the next makeModule and meet no live instance.
  do {
    module->invalidate();
    module = makeModule();
    host_.listen(*module);
  } while (relaying);
  relayer.join();
  // Destroying the last module finishes whatever it still keeps, so all handlers have run before
  // the count is checked.
  module.reset();
  // The count of calls and the count of trace records must both equal the number of relays.
  EXPECT_EQ(finished->load(), kRelays);
  EXPECT_EQ(fetchCompletions().size(), static_cast<size_t>(kRelays));
}

// Sets every field; userInfo also holds its own "userInteraction" and "actionIdentifier", which
// the record must override.
UNNotificationResponse fullResponse() {
  UNNotificationResponse response;
  response.notification.requestIdentifier = "req-7";
  response.notification.remote = true;
  UNNotificationContent& content = response.notification.content;
  content.title = "Title";
  content.subtitle = "Sub";
  content.body = "Body";
  content.badge = 3;
  content.sound = "default";
  content.categoryIdentifier = "MESSAGE";
  content.threadIdentifier = "thread-9";
  content.userInfo = {{"aps", {{"alert", "x"}}}, {"userInteraction", 0}, {"actionIdentifier", "old"}};
  response.actionIdentifier = "open";
  return response;
}

// The record carries each field of the response under its own name; a tapped
// remote notification arrives as localNotificationReceived only.
TEST_F(PushNotificationModuleTest, ResponseRecordFields) {
  auto module = makeModule();
  host_.listen(*module);
  boost::json::object record = recordFor(fullResponse());
  // The expected userInfo has userInteraction 1 and the response's actionIdentifier in place of
  // the content's values, and there is no "date" key because no date is set.
  EXPECT_EQ(record, (boost::json::object{
                        {"identifier", "req-7"},
                        {"title", "Title"},
                        {"subtitle", "Sub"},
                        {"body", "Body"},
                        {"badge", 3},
                        {"sound", "default"},
                        {"category", "MESSAGE"},
                        {"thread-id", "thread-9"},
                        {"userInfo", {{"aps", {{"alert", "x"}}}, {"userInteraction", 1}, {"actionIdentifier", "open"}}},
                        {"actionIdentifier", "open"},
                    }));
  // remote is true in the response, yet no remote event is published.
  EXPECT_THAT(eventsNamed("remoteNotificationReceived"), IsEmpty());
}

// Absent content values are null; an absent date leaves the field out.
TEST_F(PushNotificationModuleTest, ResponseRecordNullsAndNoDate) {
  auto module = makeModule();
  host_.listen(*module);
  // Only the identifier is set, so every other field takes its absent form.
  UNNotificationResponse response;
  response.notification.requestIdentifier = "bare";
  boost::json::object record = recordFor(response);
  EXPECT_FALSE(record.contains("date"));
  EXPECT_FALSE(record.contains("userText"));
  // These keys are present with null values, not left out.
  for (const char* field : {"title", "subtitle", "body", "badge", "sound", "category", "thread-id"}) {
    ASSERT_TRUE(record.contains(field)) << field;
    EXPECT_TRUE(record.at(field).is_null()) << field;
  }
  // An unset action identifier comes out as the default one, and userInfo gets both added entries
  // even though the content had none.
  EXPECT_EQ(record.at("actionIdentifier"), boost::json::value(kUNNotificationDefaultActionIdentifier));
  EXPECT_EQ(record.at("userInfo"),
            (boost::json::object{{"userInteraction", 1},
                                 {"actionIdentifier", kUNNotificationDefaultActionIdentifier}}));
}

// The date in local time with milliseconds cut and the zone's offset.
TEST_F(PushNotificationModuleTest, ResponseDateFormat) {
  struct Case {
    const char* zone;
    double date;
    const char* text;
  };
  // 1.9999 gives .999, so milliseconds are cut, not rounded; -0.001 and -1.5 show the cut goes
  // toward the earlier instant before zero. A POSIX TZ string reverses the sign, so XYZ-05:30:15
  // is ahead of UTC and prints a seconds part in its offset.
  const Case cases[] = {
      {"UTC", 0, "1970-01-01T00:00:00.000Z"},
      {"UTC", 1.9999, "1970-01-01T00:00:01.999Z"},
      {"UTC", -0.001, "1969-12-31T23:59:59.999Z"},
      {"UTC", -1.5, "1969-12-31T23:59:58.500Z"},
      {"Asia/Kolkata", 1700000000.25, "2023-11-15T03:43:20.250+05:30"},
      {"America/New_York", 1700000000.5, "2023-11-14T17:13:20.500-05:00"},
      {"America/New_York", 1690000000, "2023-07-22T00:26:40.000-04:00"},  // summer time
      {"XYZ-05:30:15", 0, "1970-01-01T05:30:15.000+05:30:15"},             // offset with seconds
      {"UTC", 253402300799.5, "9999-12-31T23:59:59.500Z"},
      {"UTC", kEarliestNotificationDate, "0001-01-01T00:00:00.000Z"},
  };
  auto module = makeModule();
  host_.listen(*module);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.date));
    // Scoped inside the loop, so each case's zone is restored before the next case sets its own.
    ScopedTimeZone zone(c.zone);
    UNNotificationResponse response;
    response.notification.date = c.date;
    EXPECT_EQ(recordFor(response).at("date"), boost::json::value(c.text));
  }
}

// userInfo is made JSON-safe member by member, at every depth.
TEST_F(PushNotificationModuleTest, ResponseUserInfoMadeJsonSafe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string notUtf8 = "bad\xff";
  struct Case {
    const char* what;
    boost::json::value value;
    boost::json::value safe;
  };
  // NaN and both infinities become 0, text that is not valid UTF-8 becomes null, integers up to
  // the unsigned 64-bit maximum pass unchanged, and the nested case applies these inside arrays
  // and objects.
  const Case cases[] = {
      {"NaN", nan, 0},
      {"Infinity", inf, 0},
      {"-Infinity", -inf, 0},
      {"finite double", 2.5, 2.5},
      {"integers", boost::json::array{-3, 18446744073709551615ull}, boost::json::array{-3, 18446744073709551615ull}},
      {"text not UTF-8", boost::json::string(notUtf8), nullptr},
      {"overlong form", boost::json::string("\xc0\xaf"), nullptr},
      {"surrogate", boost::json::string("\xed\xa0\x80"), nullptr},
      {"cut sequence", boost::json::string("\xe2\x82"), nullptr},
      {"UTF-8 text", boost::json::string("\xe2\x82\xac \xf0\x9f\x98\x80"), boost::json::string("\xe2\x82\xac \xf0\x9f\x98\x80")},
      {"null and bool", boost::json::array{nullptr, true}, boost::json::array{nullptr, true}},
      {"nested", boost::json::object{{"a", boost::json::array{nan, boost::json::object{{"b", inf}, {"c", boost::json::string(notUtf8)}}}}},
       boost::json::object{{"a", boost::json::array{0, boost::json::object{{"b", 0}, {"c", nullptr}}}}}},
  };
  auto module = makeModule();
  host_.listen(*module);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UNNotificationResponse response;
    // Each value is wrapped under "v" so one member is checked per case.
    response.notification.content.userInfo = {{"v", c.value}};
    boost::json::object userInfo = recordFor(response).at("userInfo").as_object();
    EXPECT_EQ(userInfo.at("v"), c.safe);
  }
  // A member whose key has no UTF-8 form is left out.
  UNNotificationResponse response;
  // Only the key is not UTF-8 here; its member is dropped while "kept" stays.
  response.notification.content.userInfo = {{notUtf8, 1}, {"kept", 2}};
  boost::json::object userInfo = recordFor(response).at("userInfo").as_object();
  EXPECT_FALSE(userInfo.contains(notUtf8));
  EXPECT_EQ(userInfo.at("kept"), 2);
}

// userText appears only for a text-input response, with its text.
TEST_F(PushNotificationModuleTest, UserTextOnlyForTextInput) {
  struct Case {
    std::optional<std::string> userText;
  };
  // The empty text case must still produce the key, so presence follows whether userText has a
  // value, not its length.
  const Case cases[] = {{std::nullopt}, {"on my way"}, {""}};
  auto module = makeModule();
  host_.listen(*module);
  for (const Case& c : cases) {
    UNNotificationResponse response;
    response.actionIdentifier = "reply";
    response.userText = c.userText;
    boost::json::object record = recordFor(response);
    EXPECT_EQ(record.contains("userText"), c.userText.has_value());
    if (c.userText) {
      EXPECT_EQ(record.at("userText"), boost::json::value(*c.userText));
    }
  }
}

// getInitialNotification: remote notification first, then local, else null.
TEST_F(PushNotificationModuleTest, InitialNotificationPrecedence) {
  const boost::json::value remote = boost::json::parse(R"({"aps": {"alert": "r"}})");
  const boost::json::value local = boost::json::parse(R"({"identifier": "l"})");
  struct Case {
    const char* what;
    boost::json::value launchOptions;
    boost::json::value expected;
  };
  // "null remote" shows a null remote entry counts as absent and falls back to local; "url only"
  // shows other launch keys are ignored.
  const Case cases[] = {
      {"no options", nullptr, nullptr},
      {"empty options", boost::json::object{}, nullptr},
      {"remote only", {{"UIApplicationLaunchOptionsRemoteNotificationKey", remote}}, remote},
      {"local only", {{"UIApplicationLaunchOptionsLocalNotificationKey", local}}, local},
      {"both", {{"UIApplicationLaunchOptionsLocalNotificationKey", local},
                {"UIApplicationLaunchOptionsRemoteNotificationKey", remote}}, remote},
      {"null remote", {{"UIApplicationLaunchOptionsRemoteNotificationKey", nullptr},
                       {"UIApplicationLaunchOptionsLocalNotificationKey", local}}, local},
      {"url only", {{"UIApplicationLaunchOptionsURLKey", "app://x"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new module per case, since the launch options are fixed at construction; this is a reply,
    // not an event, so no listen is needed.
    auto module = makeModule(c.launchOptions);
    ScriptReply reply = host_.call(*module, "getInitialNotification", {}, MethodKind::Promise);
    EXPECT_EQ(reply.kind, ScriptReply::Kind::Resolve);
    EXPECT_EQ(reply.value, c.expected);
  }
}

}  // namespace
}  // namespace quorin
