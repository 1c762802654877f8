// The stream scheme answers are read from, in reads WebKit passes inline.
#include "webkit_workarounds.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace ferngrove::shell::webkit_workarounds {
namespace {

struct FgBodyStream {
  GInputStream parent;
  std::vector<uint8_t>* bytes;
  size_t offset;
};
struct FgBodyStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(FgBodyStream, fg_body_stream, G_TYPE_INPUT_STREAM)

gssize body_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<FgBodyStream*>(stream);
  size_t n = std::min({static_cast<size_t>(count), kSchemeReadLimit, self->bytes->size() - self->offset});
  if (n > 0) std::memcpy(buffer, self->bytes->data() + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize body_skip(GInputStream* stream, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<FgBodyStream*>(stream);
  size_t n = std::min(static_cast<size_t>(count), self->bytes->size() - self->offset);
  self->offset += n;
  return static_cast<gssize>(n);
}

// The bytes are in memory: the read completes at once, and GTask hands the
// result to the loader on the next turn of its main context (never inside
// the call, which the loader would not expect), without a worker thread.
void body_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_return_int(task, body_read(stream, buffer, count, cancellable, nullptr));
  g_object_unref(task);
}

gssize body_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean body_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

// Nothing to release before finalize; the default would use a thread.
void body_close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                      gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean body_close_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void body_finalize(GObject* object) {
  delete reinterpret_cast<FgBodyStream*>(object)->bytes;
  G_OBJECT_CLASS(fg_body_stream_parent_class)->finalize(object);
}

void fg_body_stream_class_init(FgBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = body_finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = body_read;
  input->skip = body_skip;
  input->close_fn = body_close;
  input->read_async = body_read_async;
  input->read_finish = body_read_finish;
  input->close_async = body_close_async;
  input->close_finish = body_close_finish;
}

void fg_body_stream_init(FgBodyStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
}

}  // namespace

GInputStream* body_stream_new(std::vector<uint8_t>&& body) {
  auto* self = static_cast<FgBodyStream*>(g_object_new(fg_body_stream_get_type(), nullptr));
  self->bytes = new std::vector<uint8_t>(std::move(body));
  return G_INPUT_STREAM(self);
}

}  // namespace ferngrove::shell::webkit_workarounds
