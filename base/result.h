#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "base/system_error.h"

namespace quorin {

// The outcome of a call that can fail: a value or a SystemError.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}                // NOLINT: implicit by design
  Result(SystemError error) : state_(std::move(error)) {}      // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { assert(ok()); return std::get<T>(state_); }
  T& value() & { assert(ok()); return std::get<T>(state_); }
  T&& value() && { assert(ok()); return std::get<T>(std::move(state_)); }
  const SystemError& error() const { assert(!ok()); return std::get<SystemError>(state_); }

 private:
  std::variant<T, SystemError> state_;
};

// The outcome of a call that gives nothing back but can fail: ok, or the
// SystemError that says why not. Reads the right way round:
//   if (Status status = fs.fsync(fd); !status.ok()) return status;
class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // Failure with `error`.
  Status(SystemError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  // The failure's error; only when !ok().
  const SystemError& error() const& { assert(!ok()); return *error_; }
  SystemError&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<SystemError> error_;
};

}  // namespace quorin
