#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "base/system_error.h"

namespace quorin {

// The outcome of a call that can fail: a value or an error, by default a
// SystemError. A room whose failures are not the system's defines an error
// type of its own (the key-value store's StoreError, say) and says
// Result<T, ThatError>. T and E must differ.
template <typename T, typename E = SystemError>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T& value() & { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// The outcome of a call that gives nothing back but can fail: ok, or the
// error that says why not (by default a SystemError). Reads the right way
// round:
//   if (Status status = fs.fsync(fd); !status.ok()) return status;
template <typename E = SystemError>
class [[nodiscard]] BasicStatus {
 public:
  // Success.
  BasicStatus() = default;
  // Failure with `error`.
  BasicStatus(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  // The failure's error; only when !ok().
  const E& error() const& { assert(!ok()); return *error_; }
  E&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<E> error_;
};

using Status = BasicStatus<>;

}  // namespace quorin
