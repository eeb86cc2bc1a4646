#include "shell/store_tool.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/utf8.h"
#include "platform/files/container_lock.h"
#include "platform/files/file_system.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "shell/command_line.h"
#include "modules/key_value_store/kv_store_format.h"
#include "modules/key_value_store/kv_store_variant.h"

namespace quorin {
namespace {

// The name of a key's value file, for messages (a placeholder when it cannot
// be computed).
std::string valueFileNameOf(std::string_view key) {
  Result<std::string> name = kvformat::valueFileName(key);
  return name ? name.value() : std::string("(no file name)");
}

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitBadInvocation = 2;

// Dump output is handed to stdout in pieces of about this size, so that a
// large store streams.
constexpr size_t kDumpFlushSize = 1 << 20;

enum class StoreCommand { List, Get, Dump, Check };

struct StoreToolOptions {
  bool help = false;
  bool legacy = false;
  std::optional<StoreCommand> command;
  std::optional<std::string> mainBundlePath;
  std::optional<std::string> containerPath;
  std::vector<std::string> keys;
};

int badInvocation(const std::string& message) {
  std::fprintf(stderr, "quorin store: %s (see quorin store --help)\n", message.c_str());
  return kExitBadInvocation;
}

void message(const std::string& line) { std::fprintf(stderr, "quorin store: %s\n", line.c_str()); }

std::optional<StoreCommand> commandNamed(std::string_view name) {
  if (name == "list") return StoreCommand::List;
  if (name == "get") return StoreCommand::Get;
  if (name == "dump") return StoreCommand::Dump;
  if (name == "check") return StoreCommand::Check;
  return std::nullopt;
}

// Options may stand anywhere; "--" ends them (a key may begin with '-').
// On failure returns the one-line reason.
std::optional<std::string> parseArguments(const std::vector<std::string>& arguments, StoreToolOptions& options) {
  bool optionsEnded = false;
  std::vector<std::string> operands;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    std::optional<std::string> inlineValue;
    if (equals != std::string::npos) inlineValue = argument.substr(equals + 1);
    if (name == "--help" || name == "--legacy") {
      if (inlineValue) return name + " takes no value";
      (name == "--help" ? options.help : options.legacy) = true;
      continue;
    }
    std::optional<std::string>* target = name == "--main-bundle" ? &options.mainBundlePath
                                         : name == "--container" ? &options.containerPath
                                                                 : nullptr;
    if (target == nullptr) return "unknown option " + name;
    if (*target) return name + " is given twice";
    if (!inlineValue && i + 1 == arguments.size()) return name + " needs a value";
    std::string value = inlineValue ? *inlineValue : arguments[++i];
    if (value.empty()) return "bad value for " + name + ": an empty value";
    *target = std::move(value);
  }
  if (options.help) return std::nullopt;
  if (operands.empty()) return std::string("no command (list, get, dump or check)");
  options.command = commandNamed(operands.front());
  if (!options.command) return "unknown command \"" + operands.front() + "\"";
  options.keys.assign(operands.begin() + 1, operands.end());
  if (*options.command == StoreCommand::Get && options.keys.empty()) return std::string("get needs a key");
  if (*options.command != StoreCommand::Get && !options.keys.empty()) {
    return operands.front() + " takes no key (\"" + options.keys.front() + "\")";
  }
  return std::nullopt;
}

// Text of the manifest as printed by list and get: valid UTF-8, each lone
// surrogate (held in its generalized UTF-8 form) as U+FFFD, as any other
// bytes that are not UTF-8. UTF-8 text is printed as it is.
std::string printable(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  return utf8FromUtf16(utf16FromUtf8(text, LoneSurrogate::kKeep), LoneSurrogate::kReplace).value_or(std::string());
}

// A key as one line of a report: JSON string form, so that a key holding a
// line break or a control character stays on its line, in valid UTF-8.
std::string quoted(std::string_view key) {
  kvformat::JsonText text;
  kvformat::appendJsonString(text, key);
  // A lone surrogate is escaped; bytes that are not UTF-8 (a key given as an
  // argument) become U+FFFD.
  return printable(text.view());
}

// A manifest text that is not valid UTF-16: one with a lone surrogate (the
// reader keeps it in its generalized UTF-8 form, which is not UTF-8).
bool holdsLoneSurrogate(std::string_view text) { return !isValidUtf8(text); }

std::string encodingName(uint64_t number) {
  if (number == kvformat::kUtf16EncodingNumber) return "UTF-16";
  if (number == kvformat::kUtf32EncodingNumber) return "UTF-32";
  return "encoding " + std::to_string(number);
}

// Why a storage file that exists has no text, as one phrase.
std::string unreadableReason(const kvformat::StorageFileRead& read) {
  if (read.foreignEncoding) {
    return "is not UTF-8 but " + encodingName(*read.foreignEncoding) + " (NSStringEncoding " +
           std::to_string(*read.foreignEncoding) + ")";
  }
  if (read.readError && read.readError->code == kCocoaFileReadInapplicableStringEncodingError) {
    return "is not valid UTF-8";
  }
  return "cannot be read: " + (read.readError ? read.readError->description() : std::string("unknown error"));
}

// True for the temporary files FileSystem::writeFileAtomically makes:
// ".<name>.tmp-<pid>-<n>".
bool isTemporaryFileName(std::string_view name) {
  return name.size() > 1 && name[0] == '.' && name.find(".tmp-", 1) != std::string_view::npos;
}

bool isValueFileName(std::string_view name) {
  if (name.size() != 32) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The store as the tool sees it: the directory and its manifest, read once.
class StoreReader {
 public:
  StoreReader(FileSystem& fs, std::string directory) : fs_(fs), directory_(std::move(directory)) {}

  const std::string& directory() const { return directory_; }
  bool exists() const { return exists_; }
  const boost::json::object& manifest() const { return manifest_; }

  // Reads the manifest. A store that does not exist is an empty one. On
  // failure returns the problem as one line, the file named.
  std::optional<std::string> load() {
    Result<FileStatus> info = fs_.stat(directory_);
    if (!info.ok()) return directory_ + ": " + info.error().description();
    if (!info.value().exists) return std::nullopt;
    if (!info.value().isDirectory) return directory_ + ": not a directory";
    exists_ = true;
    const std::string manifestName(kvformat::kManifestFileName);
    kvformat::StorageFileRead read = kvformat::readStorageFile(fs_, pathOf(manifestName));
    if (!read.exists) return std::nullopt;  // an empty store
    if (!read.text) return manifestName + ": " + unreadableReason(read);
    Result<boost::json::value> parsed = kvformat::parseManifest(*read.text);
    if (!parsed.ok()) {
      auto reason = parsed.error().userInfo.find("NSDebugDescription");
      return manifestName + ": does not parse: " +
             (reason != parsed.error().userInfo.end() && reason->value().is_string()
                  ? std::string(reason->value().get_string())
                  : parsed.error().description());
    }
    if (!parsed.value().is_object()) return manifestName + ": is not a JSON object";
    manifest_ = std::move(parsed.value().get_object());
    return std::nullopt;
  }

  // The value file of a null member.
  kvformat::StorageFileRead readValueFile(std::string_view key) {
    Result<std::string> name = kvformat::valueFileName(key);
    if (!name) return {std::nullopt, true, name.error(), std::nullopt};
    return kvformat::readStorageFile(fs_, pathOf(name.value()));
  }

  std::string pathOf(std::string_view name) const { return directory_ + "/" + std::string(name); }

  Result<std::vector<std::string>> entries() { return fs_.readDirectory(directory_); }

 private:
  FileSystem& fs_;
  const std::string directory_;
  bool exists_ = false;
  boost::json::object manifest_;
};

// The store keeps text and null members only; others are not stored.
bool isStoredMember(const boost::json::value& value) { return value.is_string() || value.is_null(); }

int listKeys(StoreReader& store) {
  for (const auto& member : store.manifest()) {
    if (!isStoredMember(member.value())) continue;
    const std::string key = printable(member.key());
    std::fwrite(key.data(), 1, key.size(), stdout);
    std::fputc('\n', stdout);
  }
  return kExitOk;
}

int getValues(StoreReader& store, const std::vector<std::string>& keys) {
  int status = kExitOk;
  for (const std::string& key : keys) {
    if (!store.exists()) {
      message("no key " + quoted(key) + ": the store " + store.directory() + " does not exist");
      status = kExitProblem;
      continue;
    }
    auto member = store.manifest().find(key);
    if (member == store.manifest().end() || !isStoredMember(member->value())) {
      message("no key " + quoted(key) + " in " + store.directory());
      status = kExitProblem;
      continue;
    }
    std::string fileText;
    std::string_view value;
    if (member->value().is_string()) {
      value = member->value().get_string();
    } else {
      kvformat::StorageFileRead read = store.readValueFile(key);
      if (!read.text) {
        message("key " + quoted(key) + ": value file " + valueFileNameOf(key) + " " +
                (read.exists ? unreadableReason(read) : std::string("is missing")));
        status = kExitProblem;
        continue;
      }
      fileText = std::move(*read.text);
      value = fileText;
    }
    const std::string shown = printable(value);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
  }
  return status;
}

int dumpStore(StoreReader& store) {
  int status = kExitOk;
  kvformat::JsonText out;
  auto flush = [&out] {
    std::fwrite(out.view().data(), 1, out.size(), stdout);
    out.clear();
  };
  out.push('{');
  bool first = true;
  for (const auto& member : store.manifest()) {
    if (!isStoredMember(member.value())) continue;
    std::optional<std::string> fileText;
    if (member.value().is_null()) {
      kvformat::StorageFileRead read = store.readValueFile(member.key());
      if (!read.text) {
        // Left out, as the store reads it as not stored (or fails to read it).
        message("key " + quoted(member.key()) + " left out: value file " + valueFileNameOf(member.key()) +
                " " + (read.exists ? unreadableReason(read) : std::string("is missing")));
        if (read.exists) status = kExitProblem;
        continue;
      }
      fileText = std::move(read.text);
    }
    if (!first) out.push(',');
    first = false;
    kvformat::appendJsonString(out, member.key());
    out.push(':');
    kvformat::appendJsonString(out, fileText ? std::string_view(*fileText)
                                             : std::string_view(member.value().get_string()));
    if (out.size() >= kDumpFlushSize) flush();
  }
  out.append("}\n");
  flush();
  return status;
}

// Every problem, one a line on stdout.
int checkStore(StoreReader& store, const std::optional<std::string>& loadProblem) {
  std::vector<std::string> problems;
  if (loadProblem) problems.push_back(*loadProblem);
  std::set<std::string> usedValueFiles;
  for (const auto& member : store.manifest()) {
    const boost::json::value& value = member.value();
    if (holdsLoneSurrogate(member.key())) {
      problems.push_back("key " + quoted(member.key()) + ": the key is not valid UTF-16 (a lone surrogate)");
    }
    if (value.is_string()) {
      if (holdsLoneSurrogate(value.get_string())) {
        problems.push_back("key " + quoted(member.key()) + ": the value is not valid UTF-16 (a lone surrogate)");
      }
      continue;
    }
    if (!value.is_null()) {
      problems.push_back("key " + quoted(member.key()) + ": the manifest holds " +
                         (value.is_number() ? "a number"
                          : value.is_bool() ? "a Boolean"
                          : value.is_array() ? "an array"
                                             : "an object") +
                         ", neither text nor null");
      continue;
    }
    std::string name = valueFileNameOf(member.key());
    kvformat::StorageFileRead read = store.readValueFile(member.key());
    if (!read.text) {
      problems.push_back("key " + quoted(member.key()) + ": value file " + name + " " +
                         (read.exists ? unreadableReason(read) : std::string("is missing")));
    }
    usedValueFiles.insert(std::move(name));
  }
  if (store.exists()) {
    Result<std::vector<std::string>> entries = store.entries();
    if (!entries.ok()) {
      problems.push_back(store.directory() + ": cannot be listed: " + entries.error().description());
    } else {
      for (const std::string& name : entries.value()) {
        if (name == kvformat::kManifestFileName || usedValueFiles.count(name) > 0) continue;
        if (isTemporaryFileName(name)) {
          problems.push_back("file " + quoted(name) + ": left over from an interrupted write");
        } else if (isValueFileName(name)) {
          // With a manifest that did not parse, no member is known.
          if (!loadProblem) problems.push_back("file " + quoted(name) + ": a value file that no key uses");
        } else {
          problems.push_back("file " + quoted(name) + ": not part of the store");
        }
      }
    }
  }
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  return problems.empty() ? kExitOk : kExitProblem;
}

// Whether an app runs on the container now (it holds the container's lock).
// The container lock is not in the tree yet: until its shared, non-waiting
// probe is, this sees no running app.
}  // namespace

std::string storeToolUsageText() {
  return "usage: quorin store list|get|dump|check [--main-bundle DIR] [--container DIR] [--legacy] [KEY...]\n"
         "Reads the app's key-value store without running the app; changes nothing.\n"
         "\n"
         "  list       each key, one a line\n"
         "  get KEY... each key's value followed by a newline, in the order given\n"
         "  dump       the whole store as one JSON object of key to value (text)\n"
         "  check      every problem found, one a line naming the key or file\n"
         "\n"
         "  --main-bundle DIR  the app folder (default: the executable's folder)\n"
         "  --container DIR    the app's container (default: $XDG_DATA_HOME/quorin/<bundleIdentifier>)\n"
         "  --legacy           the legacy store (Documents/KeyValueStore_V1) instead of the primary one\n"
         "  --                 the arguments after it are keys, also when they begin with '-'\n"
         "  --help             this text\n"
         "\n"
         "A store that does not exist is empty. Exit status: 0 on success; 1 when a key is not\n"
         "stored, the store cannot be read or check found a problem; 2 for bad arguments or a\n"
         "bad app folder, and for check while an app runs on the container.\n";
}

int runStoreTool(const std::vector<std::string>& arguments, const std::string& defaultMainBundle) {
  StoreToolOptions options;
  if (std::optional<std::string> problem = parseArguments(arguments, options)) return badInvocation(*problem);
  if (options.help) {
    std::fputs(storeToolUsageText().c_str(), stdout);
    return kExitOk;
  }

  FileSystem& fs = defaultFileSystem();
  Result<std::unique_ptr<MainBundle>> opened = openMainBundle(fs, options.mainBundlePath.value_or(defaultMainBundle));
  if (!opened.ok()) return badInvocation(opened.error().localizedDescription);
  const MainBundle& mainBundle = *opened.value();
  Result<std::string> container = containerPathFromCommandLine(
      options.containerPath, mainBundle.bundleIdentifier(), [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      });
  if (!container.ok()) return badInvocation(container.error().localizedDescription);

  // Inside the container nothing is followed, as in a run. A container that
  // does not exist holds no store (list and dump print nothing).
  std::unique_ptr<FileSystem> confined;
  if (Result<std::unique_ptr<FileSystem>> made = newConfinedPosixFileSystem(container.value()); made.ok()) {
    confined = std::move(made).value();
  }
  FileSystem& storeFs = confined ? *confined : fs;

  // Shared and without waiting: a run holds the lock exclusively.
  std::unique_ptr<ContainerLock> sharedLock;
  if (confined) {
    Result<ContainerLockAttempt> attempt = lockContainer(storeFs, container.value(), LockMode::Shared);
    if (!attempt.ok()) return badInvocation(attempt.error().localizedDescription);
    sharedLock = std::move(attempt.value().lock);
    if (!sharedLock) {
      if (*options.command == StoreCommand::Check) {
        message("an app runs on the container " + container.value() +
                ": not checked (a write in progress would look like damage)");
        return kExitBadInvocation;
      }
      message("warning: an app runs on the container " + container.value() + ": its writes may not all be seen");
    }
  }

  std::unique_ptr<SearchPaths> searchPaths = newContainerSearchPaths(container.value());
  StoreReader store(storeFs, storeDirectoryOf(options.legacy ? StoreVariant::Legacy : StoreVariant::Primary,
                                         *searchPaths, mainBundle));
  std::optional<std::string> loadProblem = store.load();
  if (*options.command == StoreCommand::Check) return checkStore(store, loadProblem);
  if (loadProblem) {
    message(*loadProblem);
    return kExitProblem;
  }
  switch (*options.command) {
    case StoreCommand::List: return listKeys(store);
    case StoreCommand::Get: return getValues(store, options.keys);
    case StoreCommand::Dump: return dumpStore(store);
    case StoreCommand::Check: break;
  }
  return kExitOk;
}

}  // namespace quorin
