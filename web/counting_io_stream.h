#pragma once

#include <gio/gio.h>

namespace quorin::web {

// Called with each run of bytes the wrapped connection's output stream has
// written (accepted by the socket or the TLS layer), in order, on the thread
// that wrote them.
using WrittenBytesObserver = void (*)(const guint8* data, gsize size, gpointer userData);

// A GIOStream over `base` (a TCP or TLS connection) whose output stream
// reports every byte written to `observer`; reading passes straight through.
// Both streams stay pollable, as libsoup's WebSocket connection needs.
// Closing it closes `base`, asynchronously when asked so (no worker thread).
// Returns a new reference; `userData` must outlive the stream's writes.
GIOStream* newCountingIOStream(GIOStream* base, WrittenBytesObserver observer, gpointer userData);

}  // namespace quorin::web
