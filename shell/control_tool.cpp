#include "shell/control_tool.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <boost/json/serialize.hpp>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/files/file_system.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "shell/app_bus_name.h"
#include "shell/command_line.h"
#include "shell/control_client.h"
#include "shell/control_protocol.h"
#include "shell/event_line.h"
#include "shell/events_reader.h"
#include "shell/push_payload.h"

namespace quorin {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitNoApp = 3;
// The most a tool reads from its input.
constexpr size_t kMaxInputBytes = 64u << 20;

struct ToolOptions {
  std::optional<std::string> mainBundlePath;
  std::optional<std::string> containerPath;
  std::chrono::milliseconds timeout = kDefaultAnswerTimeout;
  std::optional<std::string> argument;  // FILE, "-" or URL
  bool help = false;
};

constexpr const char* kUsage =
    "usage: quorin send FILE|-    deliver events (the --events format, one JSON object a line)\n"
    "       quorin open URL       deliver one openURL event\n"
    "       quorin push FILE|-    deliver a remote notification with this payload (JSON object with aps)\n"
    "  to the app running for the main bundle and container; each answer is one JSON line on stdout.\n"
    "\n"
    "  --main-bundle DIR   the app folder (default: the executable's folder)\n"
    "  --container DIR     the app's container (default: $XDG_DATA_HOME/quorin/<bundleIdentifier>)\n"
    "  --timeout SECONDS   how long to wait for each answer (default 30)\n"
    "\n"
    "Exit status: 0 when every event got its answer, 2 for bad input (nothing sent), 3 when no app\n"
    "runs, 1 when the app stopped, the bus failed or an answer did not come in time.\n";

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Parses the options and the one argument; returns the problem, if any.
std::optional<std::string> parseToolArguments(std::string_view command, const std::vector<std::string>& arguments,
                                              ToolOptions& options) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") {
      options.help = true;
      return std::nullopt;
    }
    if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      if (options.argument) return "one argument only (" + argument + ")";
      options.argument = argument;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    if (size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    std::optional<std::string>* slot = nullptr;
    std::optional<std::string> timeoutText;
    if (name == "--main-bundle") {
      slot = &options.mainBundlePath;
    } else if (name == "--container") {
      slot = &options.containerPath;
    } else if (name == "--timeout") {
      slot = &timeoutText;
    } else {
      return "unknown option " + name;
    }
    if (!value) {
      if (i + 1 >= arguments.size()) return name + " needs a value";
      value = arguments[++i];
    }
    if (slot != &timeoutText && *slot) return name + " is given twice";
    *slot = *value;
    if (timeoutText) {
      char* end = nullptr;
      errno = 0;
      double seconds = std::strtod(timeoutText->c_str(), &end);
      if (timeoutText->empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0 ||
          seconds > 24 * 3600) {
        return "--timeout needs a number of seconds (more than 0, at most a day)";
      }
      options.timeout = std::chrono::milliseconds(static_cast<long>(std::ceil(seconds * 1000)));
    }
  }
  if (!options.argument) return std::string(command == "open" ? "a URL" : "a file (or -)") + " is needed";
  return std::nullopt;
}

// The whole of FILE, or of standard input for "-".
Result<std::string> readInput(const std::string& path) {
  int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError(FileAction::Read, path, errno);
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      SystemError error = posixError(FileAction::Read, path, errno);
      if (fd != STDIN_FILENO) ::close(fd);
      return error;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
    if (text.size() > kMaxInputBytes) {
      if (fd != STDIN_FILENO) ::close(fd);
      SystemError error = posixError(FileAction::Read, path, EFBIG);
      error.localizedDescription = path + ": more than " + std::to_string(kMaxInputBytes) + " bytes";
      return error;
    }
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return text;
}

// The event lines `send` delivers, each checked first; the problem (line
// number and reason) when one is bad.
std::optional<std::string> checkedSendLines(const std::string& name, const std::string& text,
                                            std::vector<std::string>& lines) {
  size_t start = 0;
  long number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.size() > kMaxEventLineBytes) {
      return name + ":" + std::to_string(number) + ": longer than " + std::to_string(kMaxEventLineBytes) + " bytes";
    }
    EventLine parsed = parseEventLine(line);
    if (!parsed.event && !parsed.errorMessage.empty()) {
      return name + ":" + std::to_string(number) + ": " + parsed.errorMessage;
    }
    if (parsed.event) lines.push_back(std::move(line));
  }
  return std::nullopt;
}

int fail(std::string_view command, int status, const std::string& message) {
  std::fprintf(stderr, "quorin %.*s: %s\n", static_cast<int>(command.size()), command.data(), message.c_str());
  return status;
}

}  // namespace

bool isControlToolCommand(std::string_view word) { return word == "send" || word == "open" || word == "push"; }

int runControlTool(std::string_view command, const std::vector<std::string>& arguments,
                   const std::string& defaultMainBundle) {
  ToolOptions options;
  if (std::optional<std::string> problem = parseToolArguments(command, arguments, options)) {
    return fail(command, kExitBadInput, *problem + " (see quorin " + std::string(command) + " --help)");
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }

  // ---- the input, checked whole before anything is sent ----------------------
  std::vector<std::string> lines;
  if (command == "open") {
    if (options.argument->empty() || !isValidUtf8(*options.argument, Utf8Nul::kRefused)) {
      return fail(command, kExitBadInput, "the URL is empty or not UTF-8 text");
    }
    lines.push_back(boost::json::serialize(boost::json::object{{"type", "openURL"}, {"url", *options.argument}}));
  } else {
    Result<std::string> input = readInput(*options.argument);
    if (!input.ok()) return fail(command, kExitBadInput, input.error().localizedDescription);
    const std::string inputName = *options.argument == "-" ? "stdin" : *options.argument;
    if (command == "send") {
      if (std::optional<std::string> problem = checkedSendLines(inputName, input.value(), lines)) {
        return fail(command, kExitBadInput, *problem + " (nothing sent)");
      }
    } else {
      Result<std::vector<std::string>> pushed = pushEventLines(input.value());
      if (!pushed.ok()) return fail(command, kExitBadInput, inputName + ": " + pushed.error().localizedDescription);
      lines = std::move(pushed).value();
    }
  }

  // ---- the app ---------------------------------------------------------------------
  FileSystem& fs = defaultFileSystem();
  Result<std::unique_ptr<MainBundle>> opened = openMainBundle(fs, options.mainBundlePath.value_or(defaultMainBundle));
  if (!opened.ok()) return fail(command, kExitBadInput, opened.error().localizedDescription);
  const std::string bundleIdentifier = opened.value()->bundleIdentifier();
  Result<std::string> container =
      containerPathFromCommandLine(options.containerPath, bundleIdentifier, environmentVariable);
  if (!container.ok()) return fail(command, kExitBadInput, container.error().localizedDescription);
  Result<std::string> defaultContainer = defaultContainerPath(bundleIdentifier, environmentVariable);
  const std::string containerPath = resolvedContainerPath(container.value());
  const std::string noApp = "no app runs for " + bundleIdentifier + " on the container " + containerPath;
  std::optional<std::string> busName =
      appBusName(bundleIdentifier, containerPath, defaultContainer.ok() ? defaultContainer.value() : "");
  if (!busName) return fail(command, kExitNoApp, noApp + " (the bundle identifier is not a bus name)");

  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) return fail(command, kExitFailed, std::string("no session bus: ") + error->message);

  // ---- one event at a time, each answer before the next ------------------------
  int status = kExitOk;
  boost::json::object pushAnswer;  // push: the presentation's answer, joined to the delivery's
  for (size_t i = 0; i < lines.size() && status == kExitOk; ++i) {
    DeliverOutcome outcome = deliverToRunningApp(connection, *busName, lines[i], options.timeout);
    switch (outcome.kind) {
      case DeliverOutcome::Kind::kAnswered:
        if (command == "push" && lines.size() == 2) {
          // {"presentationOptions":N} then {"fetchResult":…}: one object.
          boost::system::error_code parseError;
          boost::json::value answer = parseExternalJson(outcome.text, parseError);
          if (parseError || !answer.is_object()) {
            status = fail(command, kExitFailed, "the app's answer is not a JSON object: " + outcome.text);
            break;
          }
          for (auto& member : answer.as_object()) pushAnswer[member.key()] = member.value();
          if (i == 0) continue;
          outcome.text = boost::json::serialize(pushAnswer);
        }
        std::fprintf(stdout, "%s\n", outcome.text.c_str());
        std::fflush(stdout);
        break;
      case DeliverOutcome::Kind::kNoApp:
        status = i == 0 ? fail(command, kExitNoApp, noApp) : fail(command, kExitFailed, "the app stopped");
        break;
      case DeliverOutcome::Kind::kNotDelivered:
        status = fail(command, kExitFailed, "the app stopped before the event was delivered: " + outcome.text);
        break;
      case DeliverOutcome::Kind::kRefused:
        status = fail(command, kExitFailed, "the app refused the event: " + outcome.text);
        break;
      case DeliverOutcome::Kind::kFailed:
        status = fail(command, kExitFailed, outcome.text);
        break;
    }
  }
  return status;
}

}  // namespace quorin
