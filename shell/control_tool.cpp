/*
 * The command-line side of the app's control: it parses the arguments of send, open, push, ui, tap
 * and screenshot, checks the whole input before anything is sent, finds the running app's bus name
 * from its main bundle and container, and hands it each line in turn on the session bus.
 * runControlTool drives it all: parseToolArguments fills ToolOptions, then toolRequest,
 * checkedSendLines or pushEventLines turn the input into lines, and each line goes out through
 * callToolOfRunningApp or deliverToRunningApp, one answer before the next. Screenshot skips the
 * lines and takes its own path through writeScreenshot. Every outcome maps to one of the exit
 * statuses in kUsage, with the message on standard error through fail.
 */
#include "shell/control_tool.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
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

// The exit statuses kUsage promises: ok, a failure after sending began, bad input with nothing
// sent, and no app running.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitNoApp = 3;
// The most a tool reads from its input.
constexpr size_t kMaxInputBytes = 64u << 20;

// Filled by parseToolArguments; the timeout is the wait for each answer on its own, not for the
// whole run.
struct ToolOptions {
  std::optional<std::string> mainBundlePath;
  std::optional<std::string> containerPath;
  std::chrono::milliseconds timeout = kDefaultAnswerTimeout;
  std::optional<std::string> argument;  // FILE, "-", URL, or ui's "tree"
  std::vector<std::string> extraArguments;  // tap: Y after X
  std::optional<std::string> testId;        // tap --test-id
  bool help = false;
};

// Printed to standard output for --help, which then exits 0 without checking anything else.
constexpr const char* kUsage =
    "usage: quorin send FILE|-    deliver events (the --events format, one JSON object a line)\n"
    "       quorin open URL       deliver one openURL event\n"
    "       quorin push FILE|-    deliver a remote notification with this payload (JSON object with aps)\n"
    "  to the app running for the main bundle and container; each answer is one JSON line on stdout.\n"
    "       quorin screenshot FILE|-   write the window's content as a PNG (the display's pixels) to FILE\n"
    "\n"
    "  --main-bundle DIR   the app folder (default: the executable's folder)\n"
    "  --container DIR     the app's container (default: $XDG_DATA_HOME/quorin/<bundleIdentifier>)\n"
    "  --timeout SECONDS   how long to wait for each answer (default 30)\n"
    "\n"
    "       quorin ui tree        print the view tree as one JSON object\n"
    "       quorin tap X Y | --test-id ID\n"
    "                             press and release the primary button at (X, Y) of the root view (or at\n"
    "                             the centre of the view with that testID); prints {\"target\": tag|null}\n"
    "  to the app running for the main bundle and container; each answer is one JSON line on stdout.\n"
    "\n"
    "Exit status: 0 when every event got its answer, 2 for bad input (nothing sent), 3 when no app\n"
    "runs, 1 when the app stopped, the bus failed, an answer did not come in time or the tool failed.\n";

// The lookup handed to containerPathFromCommandLine and defaultContainerPath; an unset variable
// becomes nullopt, so it stays distinct from one set to empty.
std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Parses the options and the one argument; returns the problem, if any.
std::optional<std::string> parseToolArguments(std::string_view command, const std::vector<std::string>& arguments,
                                              ToolOptions& options) {
  // --help stops the parse at once and wins over any later argument, but an argument before it
  // that is already bad returns its problem first.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") {
      options.help = true;
      return std::nullopt;
    }
    // A negative coordinate of tap is an argument, not an option.
    const bool number = command == "tap" && argument.size() > 1 && argument[0] == '-' &&
                        (std::isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.');
    // Anything not starting with "--" is positional, so "-" (standard input) and "-x" land here;
    // for tap, "-5" or "-.5" does too through `number`.
    if (number || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      // Tap's second positional becomes Y; a third one falls through to the refusal below.
      // Example: "tap 10 -5" gives argument "10" and extraArguments {"-5"}.
      if (options.argument && command == "tap" && options.extraArguments.empty()) {
        options.extraArguments.push_back(argument);
        continue;
      }
      if (options.argument) return "one argument only (" + argument + ")";
      options.argument = argument;
      continue;
    }
    // "--name=value" splits at the first '='; without one the next argument is the value, taken
    // even when it starts with "--".
    std::string name = argument;
    std::optional<std::string> value;
    if (size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    // Where the value goes; the timeout goes to a local text so it can be parsed into milliseconds
    // below.
    std::optional<std::string>* slot = nullptr;
    std::optional<std::string> timeoutText;
    if (name == "--main-bundle") {
      slot = &options.mainBundlePath;
    } else if (name == "--container") {
      slot = &options.containerPath;
    } else if (name == "--timeout") {
      slot = &timeoutText;
    } else if (name == "--test-id" && command == "tap") {
      slot = &options.testId;
    } else {
      return "unknown option " + name;
    }
    if (!value) {
      if (i + 1 >= arguments.size()) return name + " needs a value";
      value = arguments[++i];
    }
    // timeoutText is fresh on each pass, so a repeated --timeout is not caught here: the last one
    // wins.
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
      // Rounds up to whole milliseconds, so a tiny positive timeout never becomes zero: 0.0001 s
      // is 0.1 ms, which becomes 1 ms. The one-day cap keeps seconds * 1000 well inside a long.
      options.timeout = std::chrono::milliseconds(static_cast<long>(std::ceil(seconds * 1000)));
    }
  }
  // Tap needs exactly one of the two forms; with a test id and no positional, extraArguments is
  // empty, since it only fills after a first positional.
  if (command == "tap") {
    if (options.testId && options.argument) return "either X Y or --test-id ID, not both";
    if (!options.testId && (!options.argument || options.extraArguments.size() != 1)) {
      return "a point X Y (or --test-id ID) is needed";
    }
    return std::nullopt;
  }
  if (command == "ui") {
    if (!options.argument || *options.argument != "tree") return "ui takes one command: tree";
    return std::nullopt;
  }
  // send, push, open and screenshot each need their one argument.
  if (!options.argument) return std::string(command == "open" ? "a URL" : "a file (or -)") + " is needed";
  // An empty path for send or push fails later on open(); an empty URL is refused in
  // runControlTool.
  if (command == "screenshot" && options.argument->empty()) return "a file (or -) is needed";
  return std::nullopt;
}

// The whole of FILE, or of standard input for "-".
Result<std::string> readInput(const std::string& path) {
  // Standard input is never closed; every return closes any other descriptor.
  int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError(FileAction::Read, path, errno);
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      SystemError error = posixError(FileAction::Read, path, errno);
      if (fd != STDIN_FILENO) ::close(fd);
      return error;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
    // Checked after appending, so up to one buffer past the cap is read before the refusal; any
    // input over kMaxInputBytes is refused with EFBIG and a message naming the cap.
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
  // Splits on '\n'; a final newline yields no extra empty line, since the loop ends when start
  // reaches the end.
  size_t start = 0;
  long number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // The line cap the app applies, checked before parsing, so a line the app would refuse for
    // length is caught here with nothing sent. Example: a bad third line of stdin gives "stdin:3:
    // ...".
    if (line.size() > kMaxEventLineBytes) {
      return name + ":" + std::to_string(number) + ": longer than " + std::to_string(kMaxEventLineBytes) + " bytes";
    }
    EventLine parsed = parseEventLine(line);
    // A line that parses to no event and no error message is dropped, yet still counted, so later
    // line numbers match the file.
    if (!parsed.event && !parsed.errorMessage.empty()) {
      return name + ":" + std::to_string(number) + ": " + parsed.errorMessage;
    }
    if (parsed.event) lines.push_back(std::move(line));
  }
  return std::nullopt;
}

// Prints "quorin <command>: <message>" and returns the status, so callers can return fail(...)
// directly.
int fail(std::string_view command, int status, const std::string& message) {
  std::fprintf(stderr, "quorin %.*s: %s\n", static_cast<int>(command.size()), command.data(), message.c_str());
  return status;
}

// `quorin screenshot FILE|-`: the app's PNG, written here (atomically: the
// file is whole or as it was) or to standard output.
int writeScreenshot(GDBusConnection* connection, const std::string& busName, const ToolOptions& options,
                    const std::string& noApp) {
  constexpr std::string_view command = "screenshot";
  // Only kAnswered falls through; its text holds the PNG bytes.
  DeliverOutcome outcome = screenshotOfRunningApp(connection, busName, options.timeout);
  switch (outcome.kind) {
    case DeliverOutcome::Kind::kAnswered:
      break;
    // The headless message carries no command name.
    case DeliverOutcome::Kind::kHeadless:
      std::fprintf(stderr, "quorin: nothing is drawn: the app runs headless\n");
      return kExitFailed;
    case DeliverOutcome::Kind::kNoApp:
      return fail(command, kExitNoApp, noApp);
    case DeliverOutcome::Kind::kNotDelivered:
      return fail(command, kExitFailed, "the app is stopping: " + outcome.text);
    case DeliverOutcome::Kind::kRefused:
      return fail(command, kExitFailed, "the app refused: " + outcome.text);
    case DeliverOutcome::Kind::kFailed:
    case DeliverOutcome::Kind::kToolFailed:
      return fail(command, kExitFailed, "no picture: " + outcome.text);
  }
  const std::string& path = *options.argument;
  // "-" writes the bytes raw; the flush is checked too, so a closed pipe is reported rather than
  // ending with 0.
  if (path == "-") {
    if (std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout) != outcome.text.size() ||
        std::fflush(stdout) != 0) {
      return fail(command, kExitFailed, std::string("standard output: ") + std::strerror(errno));
    }
    return kExitOk;
  }
  // The file ends up either whole or as it was before.
  if (Status written = defaultFileSystem().writeFileAtomically(path, outcome.text); !written.ok()) {
    return fail(command, kExitFailed, written.error().localizedDescription);
  }
  return kExitOk;
}

// A coordinate of tap: a finite number.
std::optional<double> coordinateOf(const std::string& text) {
  // The whole text must be the number: trailing characters, a range error from strtod, infinities
  // and NaN are refused. Example: "12px" and "1e400" both give nullopt.
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

namespace {

// The tool request of `ui` and `tap`, or why the arguments are bad.
std::optional<std::string> toolRequest(std::string_view command, const ToolOptions& options, std::string& request) {
  // ui's argument was already checked to be "tree".
  if (command == "ui") {
    request = boost::json::serialize(boost::json::object{{"tool", "ui.tree"}});
    return std::nullopt;
  }
  if (options.testId) {
    // The test id goes into JSON text, so it must be UTF-8 with no NUL.
    if (!isValidUtf8(*options.testId, Utf8Nul::kRefused)) return "the test id is not UTF-8 text";
    request = boost::json::serialize(boost::json::object{{"tool", "tap"}, {"testID", *options.testId}});
    return std::nullopt;
  }
  // extraArguments[0] exists here: without a test id, parseToolArguments required exactly one.
  std::optional<double> x = coordinateOf(*options.argument), y = coordinateOf(options.extraArguments[0]);
  if (!x || !y) return "X and Y must be finite numbers (points of the root view)";
  request = boost::json::serialize(boost::json::object{{"tool", "tap"}, {"x", *x}, {"y", *y}});
  return std::nullopt;
}

}  // namespace

// The commands runControlTool accepts, one word each.
bool isControlToolCommand(std::string_view word) {
  return word == "send" || word == "open" || word == "push" || word == "ui" || word == "tap" ||
         word == "screenshot";
}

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
  // ui and tap are tool calls (callToolOfRunningApp); the rest are events (deliverToRunningApp).
  const bool tool = command == "ui" || command == "tap";
  if (tool) {
    std::string request;
    if (std::optional<std::string> problem = toolRequest(command, options, request)) {
      return fail(command, kExitBadInput, *problem);
    }
    lines.push_back(std::move(request));
  } else if (command == "open") {
    // The URL becomes a single openURL line.
    if (options.argument->empty() || !isValidUtf8(*options.argument, Utf8Nul::kRefused)) {
      return fail(command, kExitBadInput, "the URL is empty or not UTF-8 text");
    }
    lines.push_back(boost::json::serialize(boost::json::object{{"type", "openURL"}, {"url", *options.argument}}));
  } else if (command != "screenshot") {
    Result<std::string> input = readInput(*options.argument);
    if (!input.ok()) return fail(command, kExitBadInput, input.error().localizedDescription);
    const std::string inputName = *options.argument == "-" ? "stdin" : *options.argument;
    if (command == "send") {
      if (std::optional<std::string> problem = checkedSendLines(inputName, input.value(), lines)) {
        return fail(command, kExitBadInput, *problem + " (nothing sent)");
      }
    } else {
      // The payload becomes the event lines the push delivers.
      Result<std::vector<std::string>> pushed = pushEventLines(input.value());
      if (!pushed.ok()) return fail(command, kExitBadInput, inputName + ": " + pushed.error().localizedDescription);
      lines = std::move(pushed).value();
    }
  }

  // ---- the app ---------------------------------------------------------------------
  FileSystem& fs = defaultFileSystem();
  // Bad bundle or container settings count as bad input: nothing has been sent yet.
  Result<std::unique_ptr<MainBundle>> opened = openMainBundle(fs, options.mainBundlePath.value_or(defaultMainBundle));
  if (!opened.ok()) return fail(command, kExitBadInput, opened.error().localizedDescription);
  const std::string bundleIdentifier = opened.value()->bundleIdentifier();
  Result<std::string> container =
      containerPathFromCommandLine(options.containerPath, bundleIdentifier, environmentVariable);
  if (!container.ok()) return fail(command, kExitBadInput, container.error().localizedDescription);
  Result<std::string> defaultContainer = defaultContainerPath(bundleIdentifier, environmentVariable);
  const std::string containerPath = resolvedContainerPath(container.value());
  // The same message serves every "no app" outcome below, naming the bundle and the resolved
  // container.
  const std::string noApp = "no app runs for " + bundleIdentifier + " on the container " + containerPath;
  std::optional<std::string> busName =
      appBusName(bundleIdentifier, containerPath, defaultContainer.ok() ? defaultContainer.value() : "");
  // No bus name can exist for this identifier, so no app can be running under one.
  if (!busName) return fail(command, kExitNoApp, noApp + " (the bundle identifier is not a bus name)");

  g_autoptr(GError) error = nullptr;
  // g_autoptr releases the connection on each return.
  g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) return fail(command, kExitFailed, std::string("no session bus: ") + error->message);

  if (command == "screenshot") {
    int status = writeScreenshot(connection, *busName, options, noApp);
    return status;
  }

  // ---- one event at a time, each answer before the next ------------------------
  int status = kExitOk;
  boost::json::object pushAnswer;  // push: the presentation's answer, joined to the delivery's
  // Stops at the first outcome that is not an answer; answers before it are already printed.
  for (size_t i = 0; i < lines.size() && status == kExitOk; ++i) {
    DeliverOutcome outcome = tool ? callToolOfRunningApp(connection, *busName, lines[i], options.timeout)
                                  : deliverToRunningApp(connection, *busName, lines[i], options.timeout);
    switch (outcome.kind) {
      case DeliverOutcome::Kind::kAnswered:
        // A two-line push is answered by one object: the first answer's members are kept and not
        // printed (continue), and the second's are added on top, a repeated key taking the later
        // value. Example: {"presentationOptions":3} then {"fetchResult":"newData"} prints
        // {"presentationOptions":3,"fetchResult":"newData"}.
        if (command == "push" && lines.size() == 2) {
          // {"presentationOptions":N} then {"fetchResult":…}: one object.
          boost::system::error_code parseError;
          boost::json::value answer = parseExternalJson(outcome.text, parseError);
          if (parseError || !answer.is_object()) {
            status = fail(command, kExitFailed, "the app's answer is not a JSON object: " + outcome.text);
            // Leaves the switch only; the status set by fail ends the loop.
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
        // No app at the first line means none ran (exit 3); later, it went away while the run was
        // under way (exit 1).
        status = i == 0 ? fail(command, kExitNoApp, noApp) : fail(command, kExitFailed, "the app stopped");
        break;
      case DeliverOutcome::Kind::kNotDelivered:
        status = fail(command, kExitFailed, "the app stopped before the event was delivered: " + outcome.text);
        break;
      case DeliverOutcome::Kind::kRefused:
        status = fail(command, kExitFailed, std::string(tool ? "the app refused the request: " : "the app refused the event: ") + outcome.text);
        break;
      case DeliverOutcome::Kind::kFailed:
      // For events, the headless outcome just prints its text.
      case DeliverOutcome::Kind::kHeadless:
        status = fail(command, kExitFailed, outcome.text);
        break;
      // Printed with the "quorin:" prefix, not the command name.
      case DeliverOutcome::Kind::kToolFailed:
        // The tool's own words ("quorin: nothing is drawn: the app runs headless").
        std::fprintf(stderr, "quorin: %s\n", outcome.text.c_str());
        status = kExitFailed;
        break;
    }
  }
  return status;
}

}  // namespace quorin
