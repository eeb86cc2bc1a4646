#include "web/counting_io_stream.h"

// Two small GObject types: an output stream that counts what it writes, and
// the I/O stream that pairs it with the connection's own input stream.

struct QuorinCountingOutputStream {
  GFilterOutputStream parent_instance;
  quorin::web::WrittenBytesObserver observer;
  gpointer userData;
};
struct QuorinCountingOutputStreamClass {
  GFilterOutputStreamClass parent_class;
};

struct QuorinCountingIOStream {
  GIOStream parent_instance;
  GIOStream* base;
  GOutputStream* output;
};
struct QuorinCountingIOStreamClass {
  GIOStreamClass parent_class;
};

namespace {

void quorin_counting_output_stream_pollable_init(GPollableOutputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(QuorinCountingOutputStream, quorin_counting_output_stream, G_TYPE_FILTER_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM,
                                              quorin_counting_output_stream_pollable_init))

G_DEFINE_TYPE(QuorinCountingIOStream, quorin_counting_io_stream, G_TYPE_IO_STREAM)

QuorinCountingOutputStream* asCounting(gpointer stream) { return reinterpret_cast<QuorinCountingOutputStream*>(stream); }
GOutputStream* baseOf(gpointer stream) { return G_FILTER_OUTPUT_STREAM(stream)->base_stream; }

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
  return G_IS_POLLABLE_OUTPUT_STREAM(base) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
}

gboolean countingIsWritable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(baseOf(stream)));
}

GSource* countingCreateSource(GPollableOutputStream* stream, GCancellable* cancellable) {
  g_autoptr(GSource) baseSource =
      g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(baseOf(stream)), cancellable);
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

QuorinCountingIOStream* asIOStream(gpointer stream) { return reinterpret_cast<QuorinCountingIOStream*>(stream); }

GInputStream* ioGetInputStream(GIOStream* stream) { return g_io_stream_get_input_stream(asIOStream(stream)->base); }
GOutputStream* ioGetOutputStream(GIOStream* stream) { return asIOStream(stream)->output; }

gboolean ioClose(GIOStream* stream, GCancellable* cancellable, GError** error) {
  return g_io_stream_close(asIOStream(stream)->base, cancellable, error);
}

// The connection's own asynchronous close, rather than GIOStream's default
// (the blocking close on a worker thread).
void ioCloseAsync(GIOStream* stream, int priority, GCancellable* cancellable, GAsyncReadyCallback callback,
                  gpointer userData) {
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

void ioDispose(GObject* object) {
  QuorinCountingIOStream* self = asIOStream(object);
  g_clear_object(&self->output);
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

GIOStream* newCountingIOStream(GIOStream* base, WrittenBytesObserver observer, gpointer userData) {
  auto* output = asCounting(g_object_new(quorin_counting_output_stream_get_type(), "base-stream",
                                         g_io_stream_get_output_stream(base), "close-base-stream", FALSE, nullptr));
  output->observer = observer;
  output->userData = userData;
  auto* stream = asIOStream(g_object_new(quorin_counting_io_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(base));
  stream->output = G_OUTPUT_STREAM(output);
  return G_IO_STREAM(stream);
}

}  // namespace quorin::web
