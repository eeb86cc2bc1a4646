#include "shell/control_server.h"

#include <gio/gio.h>
#include <unistd.h>

#include <deque>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/log.h"
#include "base/mutex.h"
#include "shell/control_protocol.h"
#include "shell/event_line.h"
#include "shell/events_reader.h"
#include "shell/trace.h"

namespace quorin {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.quorin.Quorin.Control1'>"
    "<method name='Deliver'><arg type='s' name='eventLine' direction='in'/>"
    "<arg type='s' name='answerJson' direction='out'/></method>"
    "</interface></node>";

// One call of Deliver that waits for its answer. The first of answer(),
// fail() or the destructor returns the call; any thread.
class PendingCall {
 public:
  explicit PendingCall(GDBusMethodInvocation* invocation) : invocation_(invocation) {}
  ~PendingCall() {
    // The event was handed over but nobody will answer it any more (its
    // handler went with the runtime at the stop).
    fail(kErrorStoppedBeforeAnswer, "the app stopped before the event was answered");
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(const boost::json::object& value) {
    if (GDBusMethodInvocation* invocation = take()) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(s)", boost::json::serialize(value).c_str()));
    }
  }
  void fail(const char* errorName, const std::string& message) {
    if (GDBusMethodInvocation* invocation = take()) {
      g_dbus_method_invocation_return_dbus_error(invocation, errorName, message.c_str());
    }
  }

 private:
  GDBusMethodInvocation* take() {
    MutexLock lock(mutex_);
    return std::exchange(invocation_, nullptr);
  }

  Mutex mutex_;
  GDBusMethodInvocation* invocation_ GUARDED_BY(mutex_);  // owned until returned
};

}  // namespace

struct ControlServer::Core {
  GDBusConnection* connection = nullptr;  // a reference
  std::string name;
  unsigned registrationId = 0;
  unsigned ownerId = 0;
  enum class State { kAsking, kOwned, kTaken, kLost } state = State::kAsking;
  bool accepting = true;
  std::function<void(ForwardedEvent)> sink;
  std::deque<ForwardedEvent> waiting;  // accepted before the sink was set

  ~Core() {
    for (ForwardedEvent& event : waiting) event.dropped();
    if (connection != nullptr) g_object_unref(connection);
  }

  void accept(const std::shared_ptr<PendingCall>& call, const std::string& line);
};

namespace {

// A method call's state while the bus tells who the caller is.
struct CallerCheck {
  std::weak_ptr<ControlServer::Core> core;
  std::shared_ptr<PendingCall> call;
  std::string line;
};

}  // namespace

void ControlServer::Core::accept(const std::shared_ptr<PendingCall>& call, const std::string& line) {
  if (!accepting) {
    call->fail(kErrorNotDelivered, "the app is stopping");
    return;
  }
  EventLine parsed = line.size() > kMaxEventLineBytes
                         ? EventLine{std::nullopt, "longer than " + std::to_string(kMaxEventLineBytes) + " bytes"}
                         : parseEventLine(line);
  if (!parsed.event) {
    call->fail(kErrorBadEvent, parsed.errorMessage.empty() ? "a blank line is no event" : parsed.errorMessage);
    return;
  }
  boost::json::value type = boost::json::parse(line).as_object().at("type");
  Trace::record({{"op", "control.event"}, {"type", type}});
  ForwardedEvent event{std::move(*parsed.event),
                       [call](boost::json::object answer) { call->answer(answer); },
                       [call] { call->fail(kErrorNotDelivered, "the app stopped before the event was delivered"); }};
  if (sink) {
    sink(std::move(event));
  } else {
    waiting.push_back(std::move(event));
  }
}

namespace {

void callerUserKnown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallerCheck> check(static_cast<CallerCheck*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    check->call->fail(kErrorAccessDenied, std::string("the caller's user is unknown: ") + error->message);
    g_error_free(error);
    return;
  }
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  if (uid != ::getuid()) {
    check->call->fail(kErrorAccessDenied, "only the app's own user may send it events");
    return;
  }
  std::shared_ptr<ControlServer::Core> core = check->core.lock();
  if (core == nullptr) {
    check->call->fail(kErrorNotDelivered, "the app is stopping");
    return;
  }
  core->accept(check->call, check->line);
}

void handleMethodCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& core = *static_cast<std::shared_ptr<ControlServer::Core>*>(data);
  if (g_strcmp0(method, kControlMethod) != 0 || sender == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "no such method");
    return;
  }
  auto call = std::make_shared<PendingCall>(invocation);
  if (!core->accepting) {
    call->fail(kErrorNotDelivered, "the app is stopping");
    return;
  }
  const gchar* line = nullptr;
  g_variant_get(parameters, "(&s)", &line);
  auto* check = new CallerCheck{core, call, line};
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, callerUserKnown, check);
}

const GDBusInterfaceVTable kVTable = {handleMethodCall, nullptr, nullptr, {}};

}  // namespace

ControlServer::ControlServer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::unique_ptr<ControlServer> ControlServer::claim(GDBusConnection* connection, const std::string& name,
                                                    Claim* claim, std::string* whyNot) {
  auto core = std::make_shared<Core>();
  core->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  core->name = name;

  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  g_assert_no_error(error);
  // The object is there before the name, so a caller that sees the name
  // finds it.
  core->registrationId = g_dbus_connection_register_object(
      connection, kControlObjectPath, node->interfaces[0], &kVTable, new std::shared_ptr<Core>(core),
      [](gpointer data) { delete static_cast<std::shared_ptr<Core>*>(data); }, &error);
  g_dbus_node_info_unref(node);
  if (core->registrationId == 0) {
    *claim = Claim::kFailed;
    *whyNot = error->message;
    g_error_free(error);
    return nullptr;
  }

  auto* weak = new std::weak_ptr<Core>(core);
  core->ownerId = g_bus_own_name_on_connection(
      connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        if (auto held = static_cast<std::weak_ptr<Core>*>(data)->lock()) held->state = Core::State::kOwned;
      },
      [](GDBusConnection*, const gchar* lostName, gpointer data) {
        auto held = static_cast<std::weak_ptr<Core>*>(data)->lock();
        if (held == nullptr) return;
        if (held->state == Core::State::kOwned) {
          logMessage(LogLevel::Warning, std::string("lost the bus name ") + lostName +
                                            ": other processes can no longer reach this app");
          held->state = Core::State::kLost;
        } else if (held->state == Core::State::kAsking) {
          held->state = Core::State::kTaken;
        }
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
  // Before the launch nothing else waits on the default context.
  while (core->state == Core::State::kAsking) g_main_context_iteration(nullptr, TRUE);
  if (core->state != Core::State::kOwned) {
    *claim = Claim::kTaken;
    core->accepting = false;
    g_bus_unown_name(core->ownerId);
    core->ownerId = 0;
    g_dbus_connection_unregister_object(connection, core->registrationId);
    core->registrationId = 0;
    return nullptr;
  }
  *claim = Claim::kOwned;
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(core)));
}

ControlServer::~ControlServer() {
  core_->accepting = false;
  std::deque<ForwardedEvent> waiting = std::move(core_->waiting);
  core_->waiting.clear();
  for (ForwardedEvent& event : waiting) event.dropped();
  if (core_->registrationId != 0) g_dbus_connection_unregister_object(core_->connection, core_->registrationId);
  if (core_->ownerId != 0) g_bus_unown_name(core_->ownerId);
  // The answers given (a quit's, the refusals just made) and the name's
  // release leave before the process does.
  g_dbus_connection_flush_sync(core_->connection, nullptr, nullptr);
}

const std::string& ControlServer::name() const { return core_->name; }

void ControlServer::setSink(std::function<void(ForwardedEvent)> sink) {
  core_->sink = std::move(sink);
  std::deque<ForwardedEvent> waiting = std::move(core_->waiting);
  core_->waiting.clear();
  for (ForwardedEvent& event : waiting) core_->sink(std::move(event));
}

void ControlServer::stopAccepting() {
  core_->accepting = false;
  // From here on the main context is no longer iterated, so a call must not
  // reach the object: the bus connection's own thread answers it "unknown
  // object", which the caller takes as "not delivered". The events already
  // taken keep their calls and are answered at the teardown.
  if (core_->registrationId != 0) g_dbus_connection_unregister_object(core_->connection, core_->registrationId);
  core_->registrationId = 0;
}

}  // namespace quorin
