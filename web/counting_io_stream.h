#pragma once

#include <gio/gio.h>

namespace quorin::web {

// Called with each run of bytes the wrapped connection's output stream has
// written (accepted by the socket or the TLS layer), in order, on the thread
// that wrote them.
using WrittenBytesObserver = void (*)(const guint8* data, gsize size, gpointer userData);

// Called with each run of bytes read from the wrapped connection, before the
// reader sees them; returns how many of them the reader gets (the first
// ones). Fewer than `size` stops the input for good: the rest, and anything
// later, is never given out (the reader sees no more bytes, as if none came).
using ReadBytesFilter = gsize (*)(const guint8* data, gsize size, gpointer userData);

// A GIOStream over `base` (a TCP or TLS connection) whose output stream
// reports every byte written to `observer`, and whose input stream passes
// what it reads through `filter` and can be held (holdCountingInput): a
// held input reads nothing from the connection and does not show readable.
// Both streams stay pollable, as libsoup's WebSocket connection needs.
// Closing it closes `base`, asynchronously when asked so (no worker thread).
// Returns a new reference; `userData` must outlive the stream's reads and
// writes. Used on one thread (the one reading and writing).
GIOStream* newCountingIOStream(GIOStream* base, WrittenBytesObserver observer, ReadBytesFilter filter,
                               gpointer userData);
// Holds the input of a stream made above, or lets it read again (a reader
// waiting for it to become readable is woken).
void holdCountingInput(GIOStream* stream, bool held);
// Ends the input of a stream made above: its reader sees the end of the
// stream at once (held or not), so that it finishes with the connection
// (libsoup closes its side and lets go of the stream).
void endCountingInput(GIOStream* stream);

}  // namespace quorin::web
