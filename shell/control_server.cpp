#include "shell/control_server.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/log.h"
#include "base/mutex.h"
#include "base/run_loop.h"
#include "shell/control_protocol.h"
#include "shell/event_line.h"
#include "shell/events_reader.h"
#include "base/trace.h"

namespace quorin {
namespace {

// How long the stop waits for the bus to say who the last callers are.
constexpr std::chrono::seconds kCallerCheckGrace{2};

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

struct ControlServer::Core : std::enable_shared_from_this<ControlServer::Core> {
  GDBusConnection* connection = nullptr;  // a reference
  std::string name;
  unsigned registrationId = 0;
  unsigned ownerId = 0;
  enum class State { kAsking, kOwned, kTaken, kLost } state = State::kAsking;  // main thread
  // The control's own context and thread: the method calls and the bus's
  // answers about their callers are handled there, so every call is
  // answered also while the main thread stops or is busy.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::atomic<int> checking{0};  // callers whose user the bus is asked for
  // The users whose calls are taken: the bus's own (the user of the bus
  // daemon at the other end of the connection's socket, when the socket
  // says) and the app's. Set before the object is exported.
  std::optional<uid_t> busUser;
  uid_t appUser = 0;

  Mutex mutex;
  bool accepting GUARDED_BY(mutex) = true;
  // Accepted on the control thread, not yet taken by the main thread.
  std::deque<std::pair<std::shared_ptr<PendingCall>, SystemEvent>> inbox GUARDED_BY(mutex);
  std::deque<std::string> inboxTypes GUARDED_BY(mutex);

  // Main thread.
  std::function<void(ForwardedEvent)> sink;
  std::deque<ForwardedEvent> waiting;  // accepted before the sink was set

  ~Core() {
    for (ForwardedEvent& event : waiting) event.dropped();
    g_clear_pointer(&loop, g_main_loop_unref);
    g_clear_pointer(&context, g_main_context_unref);
    g_clear_object(&connection);
  }

  bool isAccepting() {
    MutexLock lock(mutex);
    return accepting;
  }
  // Control thread: checks the line and queues it for the main thread.
  void accept(const std::shared_ptr<PendingCall>& call, const std::string& line);
  // Main thread: hands what was accepted to the sink.
  void takeInbox();
  // Any thread: no more events; those accepted but not yet taken are
  // answered "not delivered".
  void refuseFromNowOn();
  // Main thread: refuses every call, withdraws the object and the name,
  // sends what is still to be sent and ends the control thread.
  void shutDown();
};

namespace {

// A method call's state while the bus tells who the caller is.
struct CallerCheck {
  std::weak_ptr<ControlServer::Core> core;
  std::shared_ptr<PendingCall> call;
  std::string line;
  std::optional<uid_t> busUser;
  uid_t appUser;
};

// The user of the process at the other end of the connection's socket (the
// bus daemon: the bus's own user), or none when the connection is not on a
// local socket or the system does not say.
std::optional<uid_t> peerUserOf(GDBusConnection* connection) {
  GIOStream* stream = g_dbus_connection_get_stream(connection);
  if (!G_IS_SOCKET_CONNECTION(stream)) return std::nullopt;
  GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
  g_autoptr(GCredentials) credentials = g_socket_get_credentials(socket, nullptr);
  if (credentials == nullptr) return std::nullopt;
  const uid_t uid = g_credentials_get_unix_user(credentials, nullptr);
  if (uid == static_cast<uid_t>(-1)) return std::nullopt;
  return uid;
}

}  // namespace

void ControlServer::Core::accept(const std::shared_ptr<PendingCall>& call, const std::string& line) {
  EventLine parsed = line.size() > kMaxEventLineBytes
                         ? EventLine{std::nullopt, "longer than " + std::to_string(kMaxEventLineBytes) + " bytes"}
                         : parseEventLine(line);
  if (!parsed.event) {
    call->fail(kErrorBadEvent, parsed.errorMessage.empty() ? "a blank line is no event" : parsed.errorMessage);
    return;
  }
  std::string type(boost::json::parse(line).as_object().at("type").as_string());
  {
    MutexLock lock(mutex);
    if (accepting) {
      inbox.emplace_back(call, std::move(*parsed.event));
      inboxTypes.push_back(std::move(type));
      MainRunLoop::shared().post([weak = std::weak_ptr<Core>(shared_from_this())] {
        if (std::shared_ptr<Core> core = weak.lock()) core->takeInbox();
      });
      return;
    }
  }
  call->fail(kErrorNotDelivered, "the app is stopping");
}

void ControlServer::Core::takeInbox() {
  std::deque<std::pair<std::shared_ptr<PendingCall>, SystemEvent>> taken;
  std::deque<std::string> types;
  {
    MutexLock lock(mutex);
    taken.swap(inbox);
    types.swap(inboxTypes);
  }
  for (size_t i = 0; i < taken.size(); ++i) {
    std::shared_ptr<PendingCall> call = taken[i].first;
    Trace::record({{"op", "control.event"}, {"type", types[i]}});
    ForwardedEvent event{std::move(taken[i].second),
                         [call](boost::json::object answer) { call->answer(answer); },
                         [call] { call->fail(kErrorNotDelivered, "the app stopped before the event was delivered"); }};
    if (sink) {
      sink(std::move(event));
    } else {
      waiting.push_back(std::move(event));
    }
  }
}

void ControlServer::Core::refuseFromNowOn() {
  std::deque<std::pair<std::shared_ptr<PendingCall>, SystemEvent>> refused;
  {
    MutexLock lock(mutex);
    accepting = false;
    refused.swap(inbox);
    inboxTypes.clear();
  }
  for (auto& [call, event] : refused) call->fail(kErrorNotDelivered, "the app is stopping");
}

namespace {

void callerUserKnown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallerCheck> check(static_cast<CallerCheck*>(data));
  struct Done {
    std::shared_ptr<ControlServer::Core> core;
    ~Done() {
      if (core) --core->checking;
    }
  } done{check->core.lock()};
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    check->call->fail(kErrorAccessDenied, std::string("the caller's user is unknown: ") + error->message);
    return;
  }
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  if (uid != check->busUser && uid != check->appUser) {
    check->call->fail(kErrorAccessDenied, "only the bus's own user (or the app's) may send it events");
    return;
  }
  if (done.core == nullptr) {
    check->call->fail(kErrorNotDelivered, "the app is stopping");
    return;
  }
  done.core->accept(check->call, check->line);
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
  if (!core->isAccepting()) {
    call->fail(kErrorNotDelivered, "the app is stopping");
    return;
  }
  const gchar* line = nullptr;
  g_variant_get(parameters, "(&s)", &line);
  auto* check = new CallerCheck{core, call, line, core->busUser, core->appUser};
  ++core->checking;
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
  core->context = g_main_context_new();
  core->loop = g_main_loop_new(core->context, FALSE);
  core->busUser = peerUserOf(connection);
  core->appUser = ::getuid();

  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  g_assert_no_error(error);
  // The object is there before the name, so a caller that sees the name
  // finds it. Its calls are dispatched in the control's context.
  g_main_context_push_thread_default(core->context);
  core->registrationId = g_dbus_connection_register_object(
      connection, kControlObjectPath, node->interfaces[0], &kVTable, new std::shared_ptr<Core>(core),
      [](gpointer data) { delete static_cast<std::shared_ptr<Core>*>(data); }, &error);
  g_main_context_pop_thread_default(core->context);
  if (core->registrationId == 0) {
    *claim = Claim::kFailed;
    *whyNot = error->message;
    return nullptr;
  }
  core->thread = std::thread([context = core->context, loop = core->loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });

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
    core->shutDown();
    return nullptr;
  }
  *claim = Claim::kOwned;
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(core)));
}

void ControlServer::Core::shutDown() {
  refuseFromNowOn();
  // The callers whose user the bus is being asked for get their refusal
  // from the control thread (within a bound: a bus that never answers
  // must not keep the app from ending).
  const auto deadline = std::chrono::steady_clock::now() + kCallerCheckGrace;
  while (checking.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (registrationId != 0) g_dbus_connection_unregister_object(connection, registrationId);
  registrationId = 0;
  if (ownerId != 0) g_bus_unown_name(ownerId);
  ownerId = 0;
  // The answers given (a quit's, the refusals just made) and the name's
  // release leave before the process does.
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  if (thread.joinable()) {
    // After what the control's context still has to do (the object's
    // release among it), at a lower priority.
    g_main_context_invoke_full(
        context, G_PRIORITY_LOW,
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    thread.join();
  }
}

ControlServer::~ControlServer() {
  std::deque<ForwardedEvent> waiting = std::move(core_->waiting);
  core_->waiting.clear();
  for (ForwardedEvent& event : waiting) event.dropped();
  core_->shutDown();
}

const std::string& ControlServer::name() const { return core_->name; }

void ControlServer::setSink(std::function<void(ForwardedEvent)> sink) {
  core_->sink = std::move(sink);
  std::deque<ForwardedEvent> waiting = std::move(core_->waiting);
  core_->waiting.clear();
  for (ForwardedEvent& event : waiting) core_->sink(std::move(event));
}

void ControlServer::stopAccepting() {
  // From here on the main context is no longer iterated; the control thread
  // answers every call "not delivered" (the app is stopping), so the caller
  // knows at once and a second launch can take over once the name is free.
  // The events already taken keep their calls and are answered at the
  // teardown.
  core_->refuseFromNowOn();
}

}  // namespace quorin
