#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace quorin::web {

// The error's message, for a failure's text.
inline std::string errorMessage(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// The same, and clears the error.
inline std::string takeErrorMessage(GError*& error) {
  std::string text = errorMessage(error);
  g_clear_error(&error);
  return text;
}

// Destroys an attached source and drops the reference held on it.
inline void destroySource(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_clear_pointer(&source, g_source_unref);
}

// An asynchronous GIO call's user data holding a strong reference to the
// object the answer is for, so it lives until the callback; the callback
// takes the reference back with takeCallbackOwner().
template <typename T>
gpointer newCallbackOwner(std::shared_ptr<T> owner) {
  return new std::shared_ptr<T>(std::move(owner));
}

template <typename T>
std::shared_ptr<T> takeCallbackOwner(gpointer data) {
  auto* holder = static_cast<std::shared_ptr<T>*>(data);
  std::shared_ptr<T> owner = std::move(*holder);
  delete holder;
  return owner;
}

}  // namespace quorin::web
