#pragma once

#include <string>
#include <vector>

namespace quorin {

// `quorin store list|get|dump|check [--main-bundle DIR] [--container DIR]
// [--legacy] [KEY...]`: reads the app's primary key-value store (the legacy
// one with --legacy) without running the app. It finds the store as the run
// does (the main bundle's identifier, the container, the search paths) and
// reads it with the store's own format code (storage/kv_store_format.h). It
// never writes, never migrates and never creates a directory.
//
// `arguments` are those after "store"; `defaultMainBundle` is the folder
// that holds the executable. Writes answers to standard output and messages
// to standard error; returns the exit status: 0 on success, 1 when a key is
// not stored, the store cannot be read or `check` found a problem, 2 for bad
// arguments or a bad app folder, and for `check` while an app runs on the
// container. Everything printed is valid UTF-8: list and get print a lone
// surrogate of a manifest key or value (not valid UTF-16) as U+FFFD, dump
// and the messages as its JSON escape ("\ud800"), and check reports each
// such key and value as an encoding problem. Main thread; the process's only
// work while it runs.
int runStoreTool(const std::vector<std::string>& arguments, const std::string& defaultMainBundle);

// The usage text that `quorin store --help` prints.
std::string storeToolUsageText();

}  // namespace quorin
