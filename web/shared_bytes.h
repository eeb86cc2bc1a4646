#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quorin::web {

// Immutable bytes shared without copying: one GBytes reference, movable. A
// request body, a response body and a binary WebSocket message travel as one
// of these from the thread that made them to the thread that uses them, and
// are never copied on the way (copying the object adds a reference). An
// object is not thread-safe itself; the bytes may go to another thread.
class SharedBytes {
 public:
  SharedBytes() = default;
  // Adopts one reference to `bytes` (which may be null: empty).
  static SharedBytes adopt(GBytes* bytes) { return SharedBytes(bytes); }
  // Takes the string's buffer over, without copying it.
  static SharedBytes fromString(std::string text) {
    auto* owned = new std::string(std::move(text));
    return SharedBytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                  [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  }
  // Copies `size` bytes.
  static SharedBytes copy(const void* data, size_t size) { return SharedBytes(g_bytes_new(data, size)); }
  // Takes a g_malloc'd buffer of `size` bytes over.
  static SharedBytes takeMalloced(void* data, size_t size) { return SharedBytes(g_bytes_new_take(data, size)); }

  SharedBytes(SharedBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
  SharedBytes& operator=(SharedBytes&& other) noexcept {
    if (this != &other) {
      reset();
      bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
  }
  // A copy is one more reference to the same bytes, not a copy of them.
  SharedBytes(const SharedBytes& other) : bytes_(other.bytes_ ? g_bytes_ref(other.bytes_) : nullptr) {}
  SharedBytes& operator=(const SharedBytes& other) {
    if (this != &other) {
      reset();
      bytes_ = other.bytes_ ? g_bytes_ref(other.bytes_) : nullptr;
    }
    return *this;
  }
  ~SharedBytes() { reset(); }

  const uint8_t* data() const {
    return bytes_ ? static_cast<const uint8_t*>(g_bytes_get_data(bytes_, nullptr)) : nullptr;
  }
  size_t size() const { return bytes_ ? g_bytes_get_size(bytes_) : 0; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }

  // A new reference to the same bytes (for libsoup calls that take one).
  GBytes* ref() const { return bytes_ ? g_bytes_ref(bytes_) : g_bytes_new(nullptr, 0); }
  // Gives the bytes up as a g_malloc'd buffer the caller frees with g_free
  // (a script ArrayBuffer's storage, say): no copy when this was the only
  // reference to bytes made by takeMalloced() or by libsoup; a copy otherwise.
  // Leaves this empty. `size` receives the length.
  void* releaseMalloced(size_t& size) {
    if (bytes_ == nullptr) {
      size = 0;
      return nullptr;
    }
    gsize length = 0;
    void* data = g_bytes_unref_to_data(std::exchange(bytes_, nullptr), &length);
    size = length;
    return data;
  }

 private:
  explicit SharedBytes(GBytes* bytes) : bytes_(bytes) {}
  void reset() {
    if (bytes_) g_bytes_unref(std::exchange(bytes_, nullptr));
  }
  GBytes* bytes_ = nullptr;
};

}  // namespace quorin::web
