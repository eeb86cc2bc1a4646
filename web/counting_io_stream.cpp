/*
 * Wraps a connection's GIOStream so that each byte written is reported to an observer, and each
 * byte read passes a filter that can cut reading short. newCountingIOStream builds a filtering
 * input stream and a counting output stream over the base stream's own halves, without letting
 * them close those halves. It also builds a pair object that holds both wrappers plus a reference
 * to the base and sends closing to the base. holdCountingInput and endCountingInput steer the
 * input side. While input is held or stopped, its pollable sources are parked in a waiting list,
 * and releasing the hold or ending the input makes them ready.
 */
#include "web/counting_io_stream.h"

#include <utility>

// Two small GObject types: an output stream that counts what it writes, and
// the I/O stream that pairs it with the connection's own input stream.

struct QuorinCountingOutputStream {
  GFilterOutputStream parent_instance;
  // Called after each write that moved bytes, with the bytes actually written.
  quorin::web::WrittenBytesObserver observer;
  // The same pointer is given to the filter on the input side.
  gpointer userData;
};
struct QuorinCountingOutputStreamClass {
  GFilterOutputStreamClass parent_class;
};

struct QuorinFilteringInputStream {
  GFilterInputStream parent_instance;
  // Returns how many of the bytes just read it admits, and admitting fewer than offered sets
  // stopped.
  quorin::web::ReadBytesFilter filter;
  gpointer userData;
  // Checked only by the pollable paths: filteringRead does not look at it.
  bool held;
  bool stopped;  // the filter refused bytes: nothing more is read
  bool ended;    // the owner is done with it: the reader sees the end
  // Sources made while held, woken when the hold ends.
  GSList* waiting;
};
struct QuorinFilteringInputStreamClass {
  GFilterInputStreamClass parent_class;
};
struct QuorinCountingIOStream {
  GIOStream parent_instance;
  // Holds a reference, and both closing paths act on this stream.
  GIOStream* base;
  // input and output are owned by the pair and released in ioDispose.
  GOutputStream* output;
  GInputStream* input;
};
struct QuorinCountingIOStreamClass {
  GIOStreamClass parent_class;
};

namespace {

void quorin_counting_output_stream_pollable_init(GPollableOutputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(QuorinCountingOutputStream, quorin_counting_output_stream, G_TYPE_FILTER_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM,
                                              quorin_counting_output_stream_pollable_init))

void quorin_filtering_input_stream_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(QuorinFilteringInputStream, quorin_filtering_input_stream, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              quorin_filtering_input_stream_pollable_init))
G_DEFINE_TYPE(QuorinCountingIOStream, quorin_counting_io_stream, G_TYPE_IO_STREAM)

QuorinCountingOutputStream* asCounting(gpointer stream) { return reinterpret_cast<QuorinCountingOutputStream*>(stream); }
GOutputStream* baseOf(gpointer stream) { return G_FILTER_OUTPUT_STREAM(stream)->base_stream; }

// Errors (-1) and zero-length writes are not reported.
void report(gpointer stream, const void* buffer, gssize written) {
  QuorinCountingOutputStream* self = asCounting(stream);
  if (written > 0) self->observer(static_cast<const guint8*>(buffer), static_cast<gsize>(written), self->userData);
}

gssize countingWrite(GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable,
                     GError** error) {
  gssize written = g_output_stream_write(baseOf(stream), buffer, count, cancellable, error);
  report(stream, buffer, written);
  return written;
}

gboolean countingCanPoll(GPollableOutputStream* stream) {
  GOutputStream* base = baseOf(stream);
  // Polling is offered only when the base is pollable and can poll itself.
  return G_IS_POLLABLE_OUTPUT_STREAM(base) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
}

gboolean countingIsWritable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(baseOf(stream)));
}

GSource* countingCreateSource(GPollableOutputStream* stream, GCancellable* cancellable) {
  g_autoptr(GSource) baseSource =
      g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(baseOf(stream)), cancellable);
  // The wrapping source makes callbacks receive this stream; g_autoptr drops the local reference
  // to baseSource afterwards.
  return g_pollable_source_new_full(stream, baseSource, cancellable);
}

gssize countingWriteNonblocking(GPollableOutputStream* stream, const void* buffer, gsize count, GError** error) {
  gssize written = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(baseOf(stream)), buffer, count,
                                                              nullptr, error);
  report(stream, buffer, written);
  return written;
}

void quorin_counting_output_stream_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = countingCanPoll;
  iface->is_writable = countingIsWritable;
  iface->create_source = countingCreateSource;
  iface->write_nonblocking = countingWriteNonblocking;
}

void quorin_counting_output_stream_init(QuorinCountingOutputStream*) {}

void quorin_counting_output_stream_class_init(QuorinCountingOutputStreamClass* klass) {
  G_OUTPUT_STREAM_CLASS(klass)->write_fn = countingWrite;
}

// ---- the input side ----

QuorinFilteringInputStream* asFiltering(gpointer stream) { return reinterpret_cast<QuorinFilteringInputStream*>(stream); }
GInputStream* inputBaseOf(gpointer stream) { return G_FILTER_INPUT_STREAM(stream)->base_stream; }

// What the filter lets through of `count` bytes just read; 0 and the end of
// reading when it refuses the first.
gssize admit(gpointer stream, void* buffer, gssize count) {
  QuorinFilteringInputStream* self = asFiltering(stream);
  // End of stream (0) and errors (-1) pass through without reaching the filter.
  if (count <= 0) return count;
  gsize admitted = self->filter(static_cast<const guint8*>(buffer), static_cast<gsize>(count), self->userData);
  // For example, 100 bytes read with 40 admitted returns 40 and sets stopped, so every later read
  // reports the end.
  if (admitted < static_cast<gsize>(count)) self->stopped = true;
  return static_cast<gssize>(admitted);
}

gssize filteringRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  QuorinFilteringInputStream* self = asFiltering(stream);
  // Once stopped or ended, the base is not read again.
  if (self->stopped || self->ended) return 0;
  return admit(stream, buffer, g_input_stream_read(inputBaseOf(stream), buffer, count, cancellable, error));
}

gboolean filteringCanPoll(GPollableInputStream* stream) {
  GInputStream* base = inputBaseOf(stream);
  return G_IS_POLLABLE_INPUT_STREAM(base) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base));
}

gboolean filteringIsReadable(GPollableInputStream* stream) {
  QuorinFilteringInputStream* self = asFiltering(stream);
  // An ended stream reports readable so that a waiting poller wakes and then reads the end.
  if (self->ended) return TRUE;
  return !self->held && !self->stopped &&
         g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(inputBaseOf(stream)));
}

// A source that is ready only once its ready time is set (by the end of a
// hold); its dispatch has nothing of its own to do. As a pollable source's
// child it is given a dummy closure, which GLib takes only from a source
// with a closure callback (otherwise the closure leaks).
GSourceFuncs kWakeFuncs = {
    nullptr, nullptr,
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
      // A ready time of -1 keeps the source quiet until wakeWaiting sets it again.
      g_source_set_ready_time(source, -1);
      return G_SOURCE_CONTINUE;
    },
    nullptr, reinterpret_cast<GSourceFunc>(+[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }), nullptr};

GSource* filteringCreateSource(GPollableInputStream* stream, GCancellable* cancellable) {
  QuorinFilteringInputStream* self = asFiltering(stream);
  GSource* child = nullptr;
  // An ended stream gets a source that is ready at once. A held or stopped stream gets one that
  // waits in the list. Otherwise the base stream's own source is used.
  if (self->ended) {
    child = g_source_new(&kWakeFuncs, sizeof(GSource));
    g_source_set_ready_time(child, 0);
  } else if (self->held || self->stopped) {
    child = g_source_new(&kWakeFuncs, sizeof(GSource));
    self->waiting = g_slist_prepend(self->waiting, g_source_ref(child));
  } else {
    child = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(inputBaseOf(stream)), cancellable);
  }
  GSource* source = g_pollable_source_new_full(stream, child, cancellable);
  // The pollable source keeps its own reference to the child, so the local one is dropped.
  g_source_unref(child);
  return source;
}

gssize filteringReadNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  QuorinFilteringInputStream* self = asFiltering(stream);
  if (self->ended) return 0;
  // Would-block makes a pollable caller wait on a source, which filteringCreateSource then parks
  // in the waiting list.
  if (self->held || self->stopped) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "the input is held");
    return -1;
  }
  gssize read = admit(stream, buffer,
                      g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(inputBaseOf(stream)), buffer,
                                                               count, nullptr, error));
  // A read where the filter refused every byte would otherwise look like end of stream, so it is
  // turned into would-block until endCountingInput ends the input.
  if (read == 0 && self->stopped) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "the input has stopped");
    return -1;
  }
  return read;
}

void quorin_filtering_input_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = filteringCanPoll;
  iface->is_readable = filteringIsReadable;
  iface->create_source = filteringCreateSource;
  iface->read_nonblocking = filteringReadNonblocking;
}

void wakeWaiting(QuorinFilteringInputStream* self) {
  for (GSList* item = self->waiting; item != nullptr; item = item->next) {
    auto* source = static_cast<GSource*>(item->data);
    // Ready time 0 makes a live source fire on its next check; destroyed sources are skipped.
    if (!g_source_is_destroyed(source)) g_source_set_ready_time(source, 0);
  }
  // The list is emptied, so sources made by a later hold start a fresh list.
  g_slist_free_full(std::exchange(self->waiting, nullptr), reinterpret_cast<GDestroyNotify>(g_source_unref));
}

void filteringFinalize(GObject* object) {
  // Parked sources are released here without being woken.
  g_slist_free_full(std::exchange(asFiltering(object)->waiting, nullptr),
                    reinterpret_cast<GDestroyNotify>(g_source_unref));
  G_OBJECT_CLASS(quorin_filtering_input_stream_parent_class)->finalize(object);
}

void quorin_filtering_input_stream_init(QuorinFilteringInputStream*) {}
void quorin_filtering_input_stream_class_init(QuorinFilteringInputStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = filteringFinalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = filteringRead;
}

// ---- the pair ----

QuorinCountingIOStream* asIOStream(gpointer stream) { return reinterpret_cast<QuorinCountingIOStream*>(stream); }

GInputStream* ioGetInputStream(GIOStream* stream) { return asIOStream(stream)->input; }
GOutputStream* ioGetOutputStream(GIOStream* stream) { return asIOStream(stream)->output; }

gboolean ioClose(GIOStream* stream, GCancellable* cancellable, GError** error) {
  // The wrappers were made with close-base-stream FALSE, so closing the base is what closes the
  // connection.
  return g_io_stream_close(asIOStream(stream)->base, cancellable, error);
}

// The connection's own asynchronous close, rather than GIOStream's default
// (the blocking close on a worker thread).
void ioCloseAsync(GIOStream* stream, int priority, GCancellable* cancellable, GAsyncReadyCallback callback,
                  gpointer userData) {
  // The task's reference travels as the callback data and is adopted by g_autoptr there.
  GTask* task = g_task_new(stream, cancellable, callback, userData);
  g_io_stream_close_async(
      asIOStream(stream)->base, priority, cancellable,
      [](GObject* base, GAsyncResult* result, gpointer data) {
        g_autoptr(GTask) closing = G_TASK(data);  // the reference ioCloseAsync gave
        GError* error = nullptr;
        if (g_io_stream_close_finish(G_IO_STREAM(base), result, &error)) {
          g_task_return_boolean(closing, TRUE);
        } else {
          g_task_return_error(closing, error);  // takes the error
        }
      },
      task);
}

gboolean ioCloseFinish(GIOStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

// g_clear_object nulls each pointer, so running dispose a second time releases nothing again.
void ioDispose(GObject* object) {
  QuorinCountingIOStream* self = asIOStream(object);
  g_clear_object(&self->output);
  g_clear_object(&self->input);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(quorin_counting_io_stream_parent_class)->dispose(object);
}

void quorin_counting_io_stream_init(QuorinCountingIOStream*) {}

void quorin_counting_io_stream_class_init(QuorinCountingIOStreamClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = ioDispose;
  GIOStreamClass* io = G_IO_STREAM_CLASS(klass);
  io->get_input_stream = ioGetInputStream;
  io->get_output_stream = ioGetOutputStream;
  io->close_fn = ioClose;
  io->close_async = ioCloseAsync;
  io->close_finish = ioCloseFinish;
}

}  // namespace

namespace quorin::web {

GIOStream* newCountingIOStream(GIOStream* base, WrittenBytesObserver observer, ReadBytesFilter filter,
                               gpointer userData) {
  // The input and output halves stay owned by base, and the wrappers only read and write through
  // them.
  auto* input = asFiltering(g_object_new(quorin_filtering_input_stream_get_type(), "base-stream",
                                         g_io_stream_get_input_stream(base), "close-base-stream", FALSE, nullptr));
  input->filter = filter;
  input->userData = userData;
  auto* output = asCounting(g_object_new(quorin_counting_output_stream_get_type(), "base-stream",
                                         g_io_stream_get_output_stream(base), "close-base-stream", FALSE, nullptr));
  output->observer = observer;
  output->userData = userData;
  // The references from g_object_new for input and output pass to the pair, which releases them in
  // ioDispose.
  auto* stream = asIOStream(g_object_new(quorin_counting_io_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(base));
  stream->output = G_OUTPUT_STREAM(output);
  stream->input = G_INPUT_STREAM(input);
  return G_IO_STREAM(stream);
}

// ended is checked before held and stopped on every path, so after this every read returns 0 and
// all parked sources fire.
void endCountingInput(GIOStream* stream) {
  QuorinFilteringInputStream* input = asFiltering(asIOStream(stream)->input);
  input->ended = true;
  wakeWaiting(input);
}

// Setting a hold wakes nothing. Releasing it wakes every parked source, and if the filter has
// stopped the input, a reader that wakes gets would-block again and parks a new source.
void holdCountingInput(GIOStream* stream, bool held) {
  QuorinFilteringInputStream* input = asFiltering(asIOStream(stream)->input);
  input->held = held;
  if (!held) wakeWaiting(input);
}

}  // namespace quorin::web
