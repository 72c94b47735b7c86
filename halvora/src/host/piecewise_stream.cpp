#include "host/piecewise_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace halvora::host {

namespace {

// The 4 KiB inline limit, less room for the message's own fields.
constexpr std::size_t kPieceBytes = 3584;

struct Pieces {
  std::string prefix, body, suffix;
  std::size_t offset = 0;  // into the three, one after the other

  // Copies at most `count` bytes from where the reading stands, from one of the three.
  std::size_t read(void* into, std::size_t count) {
    std::size_t at = offset;
    for (const std::string* part : {&prefix, &body, &suffix}) {
      if (at < part->size()) {
        std::size_t n = std::min({count, part->size() - at, kPieceBytes});
        std::memcpy(into, part->data() + at, n);
        offset += n;
        return n;
      }
      at -= part->size();
    }
    return 0;
  }
};

}  // namespace

}  // namespace halvora::host

extern "C" {

#define HALVORA_TYPE_PIECEWISE_STREAM (halvora_piecewise_stream_get_type())
G_DECLARE_FINAL_TYPE(HalvoraPiecewiseStream, halvora_piecewise_stream, HALVORA, PIECEWISE_STREAM,
                     GInputStream)

struct _HalvoraPiecewiseStream {
  GInputStream parent;
  halvora::host::Pieces* pieces;
};

G_DEFINE_TYPE(HalvoraPiecewiseStream, halvora_piecewise_stream, G_TYPE_INPUT_STREAM)

static gssize piecewise_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                             GError**) {
  return static_cast<gssize>(HALVORA_PIECEWISE_STREAM(stream)->pieces->read(buffer, count));
}

// The bytes are in memory: a read completes at once, with no worker thread behind it.
static void piecewise_read_async(GInputStream* stream, void* buffer, gsize count, int,
                                 GCancellable* cancellable, GAsyncReadyCallback callback,
                                 gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_return_int(task, piecewise_read(stream, buffer, count, cancellable, nullptr));
  g_object_unref(task);
}

static gssize piecewise_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

static void piecewise_finalize(GObject* object) {
  delete HALVORA_PIECEWISE_STREAM(object)->pieces;
  G_OBJECT_CLASS(halvora_piecewise_stream_parent_class)->finalize(object);
}

static void halvora_piecewise_stream_class_init(HalvoraPiecewiseStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = piecewise_finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = piecewise_read;
  input->read_async = piecewise_read_async;
  input->read_finish = piecewise_read_finish;
}

static void halvora_piecewise_stream_init(HalvoraPiecewiseStream* self) {
  self->pieces = new halvora::host::Pieces;
}

}  // extern "C"

namespace halvora::host {

GInputStream* piecewise_stream(std::string_view prefix, std::string body, std::string_view suffix) {
  auto* stream = HALVORA_PIECEWISE_STREAM(g_object_new(HALVORA_TYPE_PIECEWISE_STREAM, nullptr));
  stream->pieces->prefix.assign(prefix);
  stream->pieces->body = std::move(body);
  stream->pieces->suffix.assign(suffix);
  return G_INPUT_STREAM(stream);
}

}  // namespace halvora::host
