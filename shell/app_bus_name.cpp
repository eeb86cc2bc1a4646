#include "shell/app_bus_name.h"

#include <gio/gio.h>
#include <glib.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace quorin {
namespace {

// How many hex digits of the container path's digest the name keeps.
constexpr size_t kContainerDigestDigits = 16;

std::string sha256Hex(const std::string& bytes) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                  &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  return g_checksum_get_string(checksum.get());  // lowercase hex
}

}  // namespace

std::string resolvedContainerPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  std::string result = resolved != nullptr ? std::string(resolved.get()) : path;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::optional<std::string> appBusName(const std::string& bundleIdentifier, const std::string& containerPath,
                                      const std::string& defaultContainerPath) {
  // A unique name (":1.4") is not a name an app can ask for.
  if (bundleIdentifier.empty() || bundleIdentifier[0] == ':' || !g_dbus_is_name(bundleIdentifier.c_str())) {
    return std::nullopt;
  }
  const std::string container = resolvedContainerPath(containerPath);
  if (container == resolvedContainerPath(defaultContainerPath)) return bundleIdentifier;
  std::string name = bundleIdentifier + ".c" + sha256Hex(container).substr(0, kContainerDigestDigits);
  if (!g_dbus_is_name(name.c_str())) return std::nullopt;  // longer than a bus name may be
  return name;
}

}  // namespace quorin
