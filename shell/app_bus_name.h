#pragma once

#include <optional>
#include <string>

namespace quorin {

// The session-bus name a running app owns: one running app per bundle
// identifier and container. For the default container it is the bundle
// identifier itself; for any other it is
// `<bundleIdentifier>.c<the first 16 lowercase hex digits of the SHA-256 of
// the container's path>`. Both paths are absolute and are compared (and
// hashed) with symbolic links resolved and no trailing slash; a path that does
// not exist is taken as written. Returns no name when the bundle identifier
// (or the name made from it) is not a valid bus name. Any thread.
std::optional<std::string> appBusName(const std::string& bundleIdentifier, const std::string& containerPath,
                                      const std::string& defaultContainerPath);

// `path` with symbolic links resolved (realpath) and no trailing slash, or
// `path` as written when it cannot be resolved. Any thread.
std::string resolvedContainerPath(const std::string& path);

}  // namespace quorin
