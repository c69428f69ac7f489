// The input stream a custom-scheme answer is read from: it owns the answer's bytes and hands them out as the web
// view asks for them, and tells the shell how the web view read them (how many reads, the largest) once it reached
// the end, so the test build can trace where a large answer's time goes.
#include <gio/gio.h>

#include <algorithm>
#include <cstring>

#include "platform/shell_gtk.hpp"

namespace brelm {
namespace {

struct AnswerStreamState {
  std::string body;
  std::size_t offset = 0;
  AnswerStreamStats stats;
  std::function<void(const AnswerStreamStats&)> on_end;
  bool ended = false;
};

}  // namespace
}  // namespace brelm

extern "C" {

typedef struct {
  GInputStream parent;
  brelm::AnswerStreamState* state;
} BrelmAnswerStream;

typedef struct {
  GInputStreamClass parent_class;
} BrelmAnswerStreamClass;

static void brelm_answer_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(BrelmAnswerStream, brelm_answer_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, brelm_answer_stream_pollable_init))

static gssize answer_stream_take(BrelmAnswerStream* self, void* buffer, gsize count) {
  brelm::AnswerStreamState& s = *self->state;
  const gsize n = std::min<gsize>(count, s.body.size() - s.offset);
  if (n > 0) std::memcpy(buffer, s.body.data() + s.offset, n);
  s.offset += n;
  s.stats.reads += 1;
  s.stats.largest_request = std::max<std::size_t>(s.stats.largest_request, count);
  if (n == 0 && !s.ended) {
    s.ended = true;
    if (s.on_end) s.on_end(s.stats);
  }
  return static_cast<gssize>(n);
}

static gssize answer_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return answer_stream_take(reinterpret_cast<BrelmAnswerStream*>(stream), buffer, count);
}

static gssize answer_stream_skip(GInputStream* stream, gsize count, GCancellable*, GError**) {
  brelm::AnswerStreamState& s = *reinterpret_cast<BrelmAnswerStream*>(stream)->state;
  const gsize n = std::min<gsize>(count, s.body.size() - s.offset);
  s.offset += n;
  return static_cast<gssize>(n);
}

static gboolean answer_stream_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

static void answer_stream_finalize(GObject* object) {
  delete reinterpret_cast<BrelmAnswerStream*>(object)->state;
  G_OBJECT_CLASS(brelm_answer_stream_parent_class)->finalize(object);
}

static gboolean answer_stream_is_readable(GPollableInputStream*) { return TRUE; }

// Always readable, as a memory stream is: the source fires at once.
static GSource* answer_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* base = g_timeout_source_new(0);
  GSource* pollable = g_pollable_source_new_full(G_OBJECT(stream), base, cancellable);
  g_source_unref(base);
  return pollable;
}

static gssize answer_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError**) {
  return answer_stream_take(reinterpret_cast<BrelmAnswerStream*>(stream), buffer, count);
}

static void brelm_answer_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = answer_stream_is_readable;
  iface->create_source = answer_stream_create_source;
  iface->read_nonblocking = answer_stream_read_nonblocking;
}

static void brelm_answer_stream_class_init(BrelmAnswerStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = answer_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = answer_stream_read;
  input->skip = answer_stream_skip;
  input->close_fn = answer_stream_close;
}

static void brelm_answer_stream_init(BrelmAnswerStream* self) { self->state = new brelm::AnswerStreamState; }

}  // extern "C"

namespace brelm {

GInputStream* answer_stream_new(std::string body, std::function<void(const AnswerStreamStats&)> on_end) {
  auto* stream = static_cast<BrelmAnswerStream*>(g_object_new(brelm_answer_stream_get_type(), nullptr));
  stream->state->body = std::move(body);
  stream->state->on_end = std::move(on_end);
  return G_INPUT_STREAM(stream);
}

}  // namespace brelm
