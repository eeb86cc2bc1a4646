/*
 * Starts python3-dbusmock processes on the test buses and returns each as a DbusMock only once its
 * bus name has an owner. start and startObject build the command line. spawn then opens a private
 * connection from the bus's address variable, launches the process and moves both into the
 * DbusMock. It polls NameHasOwner until the name is owned, the process has exited or the timeout
 * passes. The destructor stops and reaps the process before closing the connection, and callMock
 * makes blocking calls over that connection.
 */
#include "testing/dbus_mock.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace quorin::testing {

namespace {

// spawn's message says "10 s", so the two change together.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

const char* busAddressVariable(TestBus bus) {
  return bus == TestBus::kSession ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
}

// A new private connection to `bus`, or nullptr with *error set.
GDBusConnection* connectTo(TestBus bus, std::string* error) {
  // An unset or empty address makes the bus unavailable; the system bus also needs
  // QUORIN_TEST_SYSTEM_BUS set, to any value, even an empty one.
  const char* address = std::getenv(busAddressVariable(bus));
  if (address == nullptr || *address == '\0' ||
      (bus == TestBus::kSystem && std::getenv("QUORIN_TEST_SYSTEM_BUS") == nullptr)) {
    *error = std::string("no test ") + (bus == TestBus::kSession ? "session" : "system") +
             " bus: run under scripts/with-test-session.sh";
    return nullptr;
  }
  g_autoptr(GError) gerror = nullptr;
  // A connection of its own rather than the shared bus singleton, registered with the bus so it
  // can call the bus daemon; closing it affects no other user.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &gerror);
  if (connection == nullptr) {
    *error = std::string("cannot connect to ") + address + ": " + gerror->message;
  }
  return connection;
}

bool nameHasOwner(GDBusConnection* connection, const std::string& name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // A failed call reads as not owned, so spawn keeps polling until the process exits or time runs
  // out.
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

}  // namespace

std::string busUnavailableReason(TestBus bus) {
  std::string error;
  // The connection is opened only as a probe and dropped at once; the error stays empty when it
  // succeeds.
  g_autoptr(GDBusConnection) connection = connectTo(bus, &error);
  return error;
}

bool inContinuousIntegration() {
  const char* ci = std::getenv("CI");
  // CI=true or CI=1 counts; unset, empty, "false" and "0" do not.
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

DbusMock::DbusMock(GSubprocess* process, GDBusConnection* connection, std::string busName)
    : process_(process), connection_(connection), busName_(std::move(busName)) {}

DbusMock::~DbusMock() {
  // The process is stopped and reaped first; the bus releases its name only a moment later.
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_clear_object(&process_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_clear_object(&connection_);
}

std::unique_ptr<DbusMock> DbusMock::spawn(TestBus bus, const std::string& busName,
                                          const char* const* arguments, std::string* whyNot) {
  // Connecting first reports an unavailable bus before any process starts.
  g_autoptr(GDBusConnection) connection = connectTo(bus, whyNot);
  if (connection == nullptr) return nullptr;

  // The mock finds its bus through the same variable the host reads.
  g_autoptr(GError) gerror = nullptr;
  g_autoptr(GSubprocess) process = g_subprocess_newv(arguments, G_SUBPROCESS_FLAGS_NONE, &gerror);
  if (process == nullptr) {
    *whyNot = std::string("cannot start python3-dbusmock: ") + gerror->message;
    return nullptr;
  }
  // Borrowed copies of the pointers stolen below; the mock keeps them alive, and every early
  // return destroys it, stopping the process and closing the connection.
  GSubprocess* started = process;
  GDBusConnection* mockBus = connection;
  // The mock owns both from here.
  auto mock =
      std::unique_ptr<DbusMock>(new DbusMock(g_steal_pointer(&process), g_steal_pointer(&connection), busName));
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!nameHasOwner(mockBus, busName)) {
    // A null identifier means the process has already exited.
    if (g_subprocess_get_identifier(started) == nullptr) {
      *whyNot = "python3-dbusmock exited before owning " + busName +
                " (is the package python3-dbusmock installed?)";
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      *whyNot = "python3-dbusmock did not own " + busName + " within 10 s";
      return nullptr;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return mock;
}

std::unique_ptr<DbusMock> DbusMock::start(TestBus bus, const std::string& templateName,
                                          const std::string& busName,
                                          const std::string& parametersJson, std::string* whyNot) {
  std::vector<const char*> arguments = {"/usr/bin/python3", "-m", "dbusmock"};
  if (bus == TestBus::kSystem) arguments.push_back("--system");
  arguments.push_back("--template");
  // The c_str pointers borrow from the caller's strings, which outlive the spawn call.
  arguments.push_back(templateName.c_str());
  if (!parametersJson.empty()) {
    arguments.push_back("--parameters");
    arguments.push_back(parametersJson.c_str());
  }
  arguments.push_back(nullptr);
  return spawn(bus, busName, arguments.data(), whyNot);
}

std::unique_ptr<DbusMock> DbusMock::startObject(TestBus bus, const std::string& busName,
                                                const std::string& objectPath,
                                                const std::string& interface,
                                                std::string* whyNot) {
  std::vector<const char*> arguments = {"/usr/bin/python3", "-m", "dbusmock"};
  if (bus == TestBus::kSystem) arguments.push_back("--system");
  arguments.push_back(busName.c_str());
  arguments.push_back(objectPath.c_str());
  arguments.push_back(interface.c_str());
  arguments.push_back(nullptr);
  return spawn(bus, busName, arguments.data(), whyNot);
}

GVariant* DbusMock::callMock(const std::string& objectPath, const std::string& method,
                             GVariant* args, std::string* error,
                             const std::string& interface) const {
  g_autoptr(GError) gerror = nullptr;
  // No reply type is checked, the call waits at most 10 s, and a floating `args` is consumed; a
  // failing AddMethod on /org/quorin/Probe reports "org.freedesktop.DBus.Mock.AddMethod on
  // /org/quorin/Probe: " and the bus's message.
  GVariant* reply = g_dbus_connection_call_sync(connection_, busName_.c_str(), objectPath.c_str(),
                                                interface.c_str(), method.c_str(), args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &gerror);
  if (reply == nullptr) {
    *error = interface + "." + method + " on " + objectPath + ": " + gerror->message;
  }
  return reply;
}

}  // namespace quorin::testing
