#include "testing/dbus_mock.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace quorin::testing {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

const char* busAddressVariable(TestBus bus) {
  return bus == TestBus::kSession ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
}

// A test helper's failure: its text is the description.
SystemError failure(std::string text) {
  SystemError error;
  error.domain = "QuorinTestingErrorDomain";
  error.localizedDescription = std::move(text);
  return error;
}

// A new private connection to `bus` (owned by the caller).
Result<GDBusConnection*> connectTo(TestBus bus) {
  const char* address = std::getenv(busAddressVariable(bus));
  if (address == nullptr || *address == '\0' ||
      (bus == TestBus::kSystem && std::getenv("QUORIN_TEST_SYSTEM_BUS") == nullptr)) {
    return failure(std::string("no test ") + (bus == TestBus::kSession ? "session" : "system") +
                   " bus: run under scripts/with-test-session.sh");
  }
  GError* gerror = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &gerror);
  if (connection == nullptr) {
    SystemError error = failure(std::string("cannot connect to ") + address + ": " + gerror->message);
    g_error_free(gerror);
    return error;
  }
  return connection;
}

bool nameHasOwner(GDBusConnection* connection, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace

std::string busUnavailableReason(TestBus bus) {
  Result<GDBusConnection*> connection = connectTo(bus);
  if (!connection) return connection.error().localizedDescription;
  g_object_unref(connection.value());
  return "";
}

bool inContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

DbusMock::DbusMock(GSubprocess* process, GDBusConnection* connection, std::string busName)
    : process_(process), connection_(connection), busName_(std::move(busName)) {}

DbusMock::~DbusMock() {
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

Result<std::unique_ptr<DbusMock>> DbusMock::spawn(TestBus bus, const std::string& busName,
                                                  const char* const* arguments) {
  Result<GDBusConnection*> connected = connectTo(bus);
  if (!connected) return connected.error();
  GDBusConnection* connection = connected.value();

  // The mock finds its bus through the same variable the host reads.
  GError* gerror = nullptr;
  GSubprocess* process =
      g_subprocess_newv(arguments, G_SUBPROCESS_FLAGS_NONE, &gerror);
  if (process == nullptr) {
    SystemError error = failure(std::string("cannot start python3-dbusmock: ") + gerror->message);
    g_error_free(gerror);
    g_object_unref(connection);
    return error;
  }
  auto mock = std::unique_ptr<DbusMock>(new DbusMock(process, connection, busName));
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!nameHasOwner(connection, busName)) {
    if (g_subprocess_get_identifier(process) == nullptr) {
      return failure("python3-dbusmock exited before owning " + busName +
                     " (is the package python3-dbusmock installed?)");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return failure("python3-dbusmock did not own " + busName + " within 10 s");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return Result<std::unique_ptr<DbusMock>>(std::move(mock));
}

Result<std::unique_ptr<DbusMock>> DbusMock::start(TestBus bus, const std::string& templateName,
                                                  const std::string& busName, const std::string& parametersJson) {
  std::vector<const char*> arguments = {"/usr/bin/python3", "-m", "dbusmock"};
  if (bus == TestBus::kSystem) arguments.push_back("--system");
  arguments.push_back("--template");
  arguments.push_back(templateName.c_str());
  if (!parametersJson.empty()) {
    arguments.push_back("--parameters");
    arguments.push_back(parametersJson.c_str());
  }
  arguments.push_back(nullptr);
  return spawn(bus, busName, arguments.data());
}

Result<std::unique_ptr<DbusMock>> DbusMock::startObject(TestBus bus, const std::string& busName,
                                                        const std::string& objectPath, const std::string& interface) {
  std::vector<const char*> arguments = {"/usr/bin/python3", "-m", "dbusmock"};
  if (bus == TestBus::kSystem) arguments.push_back("--system");
  arguments.push_back(busName.c_str());
  arguments.push_back(objectPath.c_str());
  arguments.push_back(interface.c_str());
  arguments.push_back(nullptr);
  return spawn(bus, busName, arguments.data());
}

GVariant* DbusMock::callMock(const std::string& objectPath, const std::string& method,
                             GVariant* args, std::string* error,
                             const std::string& interface) const {
  GError* gerror = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, busName_.c_str(), objectPath.c_str(),
                                                interface.c_str(), method.c_str(), args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &gerror);
  if (reply == nullptr) {
    *error = interface + "." + method + " on " + objectPath + ": " + gerror->message;
    g_error_free(gerror);
  }
  return reply;
}

}  // namespace quorin::testing
