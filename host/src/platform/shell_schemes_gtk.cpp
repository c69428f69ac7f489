// The shell's three custom schemes, all registered secure and CORS-enabled: app:// serves the packaged web resources
// under the content security policy, asset:// serves local files inside the asset scope, ipc:// carries commands.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/csp.hpp"
#include "platform/cores.hpp"
#include "platform/crypto.hpp"
#include "platform/image_thumbnails.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/startup_trace.hpp"

namespace brelm {
namespace {

constexpr const char* APP_ORIGIN = "app://localhost";
constexpr gsize MAX_COMMAND_BODY = 64u * 1024 * 1024;

struct Answer {
  guint status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

const char* reason_for(guint status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Error";
  }
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
            const std::string& content_type, const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason_for(status));
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", APP_ORIGIN);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  // The page reads the type from the headers; the response's own MIME type does not show there.
  if (!content_type.empty()) soup_message_headers_append(h, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_answer(WebKitURISchemeRequest* request, Answer answer) {
  const auto length = static_cast<gint64>(answer.body.size());
  GInputStream* stream = answer_stream_new(std::move(answer.body));
  finish(request, stream, length, answer.status, answer.content_type, answer.headers);
  g_object_unref(stream);
}

// Answers of at least this size are traced in the test build: where the time of a large answer goes, from the call
// to the web view's last read of the stream.
constexpr std::size_t TRACED_ANSWER_BYTES = 1u << 20;

double wall_clock_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

void trace_ipc(const std::string& command, const std::string& what, double at_ms) {
  char at[32];
  std::snprintf(at, sizeof at, "%.1f", at_ms);
  startup_trace("ipc " + command + " " + what + " at " + at);
}

// As finish_answer, tracing the answer's times on the wall clock (so the page's own timeline can be set beside
// them): the call taken, the command's reply, the response handed to the web view and its last read.
void finish_traced_answer(WebKitURISchemeRequest* request, Answer answer, const std::string& command,
                          double called_ms, double replied_ms) {
  const std::size_t size = answer.body.size();
  if (size < TRACED_ANSWER_BYTES || !startup_trace_enabled()) {
    finish_answer(request, std::move(answer));
    return;
  }
  trace_ipc(command, "called", called_ms);
  trace_ipc(command, "replied", replied_ms);
  GInputStream* stream = answer_stream_new(std::move(answer.body), [command](const AnswerStreamStats& stats) {
    trace_ipc(command,
              "drained in " + std::to_string(stats.reads) + " reads of at most " +
                  std::to_string(stats.largest_request) + " bytes",
              wall_clock_ms());
  });
  trace_ipc(command, "finished " + std::to_string(size) + " bytes", wall_clock_ms());
  finish(request, stream, static_cast<gint64>(size), answer.status, answer.content_type, answer.headers);
  g_object_unref(stream);
}

Answer plain(guint status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text), {}};
}

// The request's path as written in its URI (still percent-encoded), without query or fragment; empty when the URI is
// not of `scheme` at host "localhost".
std::optional<std::string> uri_path(WebKitURISchemeRequest* request, std::string_view scheme) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(scheme) + "://localhost";
  if (!uri.starts_with(prefix)) return std::nullopt;
  uri.remove_prefix(prefix.size());
  if (!uri.empty() && uri[0] != '/') return std::nullopt;
  uri = uri.substr(0, uri.find_first_of("?#"));
  return std::string(uri.empty() ? "/" : uri);
}

bool text_type(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
}

void handle_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const ResourceTable& table = *shell->config().resources;
  auto path = uri_path(request, "app");
  auto resolved = path ? resolve_resource(table, *path) : std::nullopt;
  if (!resolved) {
    finish_answer(request, plain(404, "not found"));
    return;
  }
  Answer answer;
  std::string type(resource_content_type(resolved->key));
  answer.content_type = text_type(type) ? type + "; charset=utf-8" : type;
  const std::string& base = shell->config().content_security_policy;
  if (is_html_key(resolved->key)) {
    const std::string nonce = base64_encode(random_bytes(16));
    answer.body = fill_nonce_placeholders(resolved->bytes, nonce);
    answer.headers.emplace_back("Content-Security-Policy",
                                policy_for_page(base, table.hashes_for_page(resolved->key), nonce));
  } else {
    // Workers take their policy from their own script's response.
    answer.body = std::move(resolved->bytes);
    answer.headers.emplace_back("Content-Security-Policy", base);
  }
  finish_answer(request, std::move(answer));
  shell->resource_served();
}

// A request of one of our own views while it shows an app:// page; null otherwise.
ShellWindow* calling_window(GtkShell& shell, WebKitURISchemeRequest* request) {
  ShellWindow* window = shell.window_by_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return nullptr;
  const char* shown = webkit_web_view_get_uri(window->view);
  return shown && g_str_has_prefix(shown, "app://localhost/") ? window : nullptr;
}

void serve_file(WebKitURISchemeRequest* request, const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  GFileInfo* info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)
                           : nullptr;
  g_object_unref(file);
  if (!stream) {
    g_clear_error(&error);
    finish_answer(request, plain(404, "not found"));
    return;
  }
  gboolean uncertain = FALSE;
  char* guessed = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  char* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
  const gint64 size = info ? g_file_info_get_size(info) : -1;
  finish(request, G_INPUT_STREAM(stream), size, 200, mime ? mime : "application/octet-stream", {});
  g_free(mime);
  g_free(guessed);
  if (info) g_object_unref(info);
  g_object_unref(stream);
}

// The query of the request's URI (after "?", before "#"); empty when there is none.
std::string_view uri_query(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const auto mark = uri.find('?');
  if (mark == std::string_view::npos) return {};
  uri.remove_prefix(mark + 1);
  return uri.substr(0, uri.find('#'));
}

// A picture asked for in a box is reduced on a thread of its own pool (decoding a large cover takes milliseconds
// the GTK thread must not lose while a grid scrolls), then answered on the GTK thread: reduced, or as the file.
struct ThumbnailJob {
  WebKitURISchemeRequest* request;  // owned reference
  std::filesystem::path path;
  ThumbnailBox box;
};

void reduce_on_pool(gpointer data, gpointer) {
  std::unique_ptr<ThumbnailJob> job(static_cast<ThumbnailJob*>(data));
  std::optional<Thumbnail> reduced = thumbnail_for(job->path, job->box);
  post_to_gtk_thread([job = std::shared_ptr<ThumbnailJob>(std::move(job)), reduced = std::move(reduced)]() mutable {
    if (reduced) {
      finish_answer(job->request, Answer{200, reduced->content_type, std::move(reduced->bytes), {}});
    } else {
      serve_file(job->request, job->path);
    }
    g_object_unref(job->request);
  });
}

GThreadPool* thumbnail_pool() {
  static GThreadPool* pool =
      g_thread_pool_new(reduce_on_pool, nullptr, static_cast<gint>(std::min(2u, usable_cores())), FALSE, nullptr);
  return pool;
}

void handle_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  auto path = uri_path(request, "asset");
  auto local = path && calling_window(*shell, request) ? asset_request_path(*path) : std::nullopt;
  AssetDecision decision;
  if (local) decision = shell->asset_scope().decide(*local);
  if (!decision.path) {
    const bool missing = decision.refusal == AssetRefusal::not_found;
    finish_answer(request, plain(missing ? 404 : 403, missing ? "not found" : "outside the asset scope"));
    return;
  }
  if (auto box = parse_thumbnail_box(uri_query(request))) {
    auto* job = new ThumbnailJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), *decision.path, *box};
    g_thread_pool_push(thumbnail_pool(), job, nullptr);
    return;
  }
  serve_file(request, *decision.path);
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  std::string out;
  if (!body) return out;
  char chunk[16384];
  for (;;) {
    gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (n < 0) {
      g_object_unref(body);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    if (out.size() > MAX_COMMAND_BODY) {
      g_object_unref(body);
      return std::nullopt;
    }
  }
  g_object_unref(body);
  return out;
}

Answer answer_from_reply(ShellReply reply) {
  Answer a;
  a.status = reply.ok ? 200 : 400;
  a.content_type = reply.content_type.empty() ? "application/json" : reply.content_type;
  a.body = std::move(reply.body);
  return a;
}

// Keeps the request alive until its one reply arrives, from whatever thread answers.
struct PendingReply {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
  ~PendingReply() { g_object_unref(request); }
};

// Large JSON and text answers bypass the response stream: the web view reads a stream in pieces of 8 KiB and hands each to
// the page's process as a message of its own, which costs the page close to a second for the whole library. Such an
// answer goes to the calling page in one message instead, as the argument of a call into its bridge, which keeps it
// under a random token; then the response is finished empty, naming the token in a header, and the bridge takes the
// text. Should the call fail (the page went away, or it has no bridge), the response carries the body after all.
constexpr std::size_t SCRIPT_ANSWER_BYTES = 1u << 20;
constexpr const char* ANSWER_TOKEN_HEADER = "X-Brelm-Answer";
// The answer goes in pieces of at most SCRIPT_PIECE_BYTES, each as the literal argument of a script: a script is
// copied once on its way, and a book's whole text costs the host a few pieces rather than several times the text.
// Not as the argument of a function call: the web view makes a value of its own of such an argument in this
// process and frees it only when its collector runs, which the reopens of one large book outpace (the host grew
// by the text at every open).
constexpr std::size_t SCRIPT_PIECE_BYTES = 4u << 20;

// Whether `body` may travel as a script argument: text of that argument is taken as valid UTF-8 without a check of
// its own, and the page must see exactly what the stream would have given it. Bytes (a book file's chunk) travel as
// Base64, which the page turns back into the same bytes.
bool answer_is_bytes(const ShellReply& reply) { return reply.content_type == "application/octet-stream"; }

bool answer_fits_script(const ShellReply& reply) {
  if (reply.body.size() < SCRIPT_ANSWER_BYTES || !reply.ok) return false;
  if (answer_is_bytes(reply)) return true;
  const std::string_view type = reply.content_type;
  if (!type.empty() && !type.starts_with("application/json") && !type.starts_with("text/")) return false;
  // Also refuses a NUL byte, which the argument could not carry.
  return g_utf8_validate_len(reply.body.data(), reply.body.size(), nullptr);
}

struct ScriptDelivery {
  WebKitURISchemeRequest* request = nullptr;  // owned reference
  GBytes* text = nullptr;                     // the body and a closing NUL
  std::string token;
  Answer answer;  // status, type and headers; the body is in `text`
  std::size_t sent = 0;  // bytes of the body handed over so far
  bool bytes = false;    // the body goes as Base64
  std::string command;
  double called_ms = 0;
  double replied_ms = 0;
  ~ScriptDelivery() {
    g_bytes_unref(text);
    g_object_unref(request);
  }
};

void finish_delivery(std::unique_ptr<ScriptDelivery> d, bool delivered) {
  Answer& a = d->answer;
  if (delivered) {
    if (startup_trace_enabled()) {
      trace_ipc(d->command, "called", d->called_ms);
      trace_ipc(d->command, "replied", d->replied_ms);
      trace_ipc(d->command, "delivered by script", wall_clock_ms());
    }
    a.headers.emplace_back(ANSWER_TOKEN_HEADER, d->token);
    a.headers.emplace_back("Access-Control-Expose-Headers", ANSWER_TOKEN_HEADER);
    finish_answer(d->request, std::move(a));
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(d->text, &size));
  a.body.assign(data, size - 1);
  finish_traced_answer(d->request, std::move(a), d->command, d->called_ms, d->replied_ms);
}

std::size_t body_length(const ScriptDelivery& d) {
  gsize size = 0;
  g_bytes_get_data(d.text, &size);
  return size - 1;  // the closing NUL
}

void send_piece(std::unique_ptr<ScriptDelivery> d);

void on_answer_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDelivery> d(static_cast<ScriptDelivery*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool delivered = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  g_clear_error(&error);
  if (delivered && d->sent < body_length(*d)) {
    send_piece(std::move(d));
    return;
  }
  finish_delivery(std::move(d), delivered);
}

// `text` as the body of a JavaScript string literal (quotes, backslashes, controls and the two line separators
// escaped; everything else, valid UTF-8, as it is).
void append_string_literal(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out.append("\\u00");
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Hands the body's next piece to the page (see SCRIPT_PIECE_BYTES). Pieces of text are cut before a UTF-8 lead byte
// (the whole was checked).
void send_piece(std::unique_ptr<ScriptDelivery> d) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(d->text, &size));
  const std::size_t length = size - 1;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(d->request);
  // Bytes go in whole groups of three, so that each piece's Base64 stands alone.
  std::size_t end = std::min(length, d->sent + (d->bytes ? SCRIPT_PIECE_BYTES / 4 * 3 : SCRIPT_PIECE_BYTES));
  while (!d->bytes && end < length && end > d->sent + 1 && (static_cast<unsigned char>(data[end]) & 0xC0) == 0x80)
    --end;
  const std::string_view piece(data + d->sent, end - d->sent);
  std::string script;
  script.reserve(piece.size() + piece.size() / 3 + 128);
  script.append("window.__BRELM_HOST__.__answer(\"").append(d->token).append("\", \"");
  if (d->bytes) {
    script.append(base64_encode(piece));
  } else {
    append_string_literal(script, piece);
  }
  d->sent = end;
  script.append(d->sent < length ? "\", true" : "\", false").append(d->bytes ? ", true);" : ");");
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_answer_delivered, d.release());
}

void deliver_by_script(GtkShell& shell, WebKitURISchemeRequest* request, ShellReply reply, const std::string& command,
                       double called_ms, double replied_ms) {
  auto d = std::make_unique<ScriptDelivery>();
  d->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  d->bytes = answer_is_bytes(reply);
  auto* text = new std::string(std::move(reply.body));
  text->push_back('\0');
  d->text = g_bytes_new_with_free_func(text->data(), text->size(),
                                       [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  reply.body.clear();
  d->answer = answer_from_reply(std::move(reply));
  d->token = to_hex(random_bytes(16));
  d->command = command;
  d->called_ms = called_ms;
  d->replied_ms = replied_ms;
  // Only to the page that asked, while it still shows the application.
  if (!calling_window(shell, request)) {
    finish_delivery(std::move(d), false);
    return;
  }
  send_piece(std::move(d));
}

// Dialogs answer when the user closes them, so they take the request's reply instead of answering at once.
constexpr std::string_view DIALOG_FAMILY = "plugin:dialog|";

void handle_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  ShellWindow* window = calling_window(*shell, request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Same-origin child frames and workers send the right origin too; only the top frame's bridge has the channel.
  if (!window || g_strcmp0(origin, APP_ORIGIN) != 0 ||
      !ipc_query_has_channel(webkit_uri_scheme_request_get_uri(request), window->bridge_channel)) {
    finish_answer(request, plain(403, "commands are taken only from the application's own pages"));
    return;
  }
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
    finish_answer(request, plain(405, "commands are sent with POST"));
    return;
  }
  auto path = uri_path(request, "ipc");
  auto name = path ? percent_decode(std::string_view(*path).substr(1)) : std::nullopt;
  auto body = read_body(request);
  if (!name || name->empty() || !body) {
    finish_answer(request, answer_from_reply(error_reply("the command call could not be read")));
    return;
  }
  if (name->starts_with("plugin:") && !name->starts_with(DIALOG_FAMILY)) {
    finish_answer(request, answer_from_reply(run_builtin_operation(*shell, *window, *name, *body)));
    return;
  }
  const CommandHandler& handler = shell->command_handler();
  auto pending = std::make_shared<PendingReply>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  const double called_ms = wall_clock_ms();
  ShellReplyFn reply = [shell, pending, called_ms, command = *name](ShellReply r) {
    if (pending->answered.exchange(true)) return;
    // Checked here, off the GTK thread for the commands that answer from the pool.
    const bool by_script = answer_fits_script(r);
    auto finish_now = [shell, pending, r = std::move(r), by_script, called_ms, command,
                       replied_ms = wall_clock_ms()]() mutable {
      if (startup_trace_calls_enabled()) {
        char line[160];
        std::snprintf(line, sizeof line, "call at %.1f, replied +%.1f, on the GTK thread +%.1f", called_ms,
                      replied_ms - called_ms, wall_clock_ms() - called_ms);
        startup_trace("ipc " + command + " " + line);
      }
      if (by_script) {
        deliver_by_script(*shell, pending->request, std::move(r), command, called_ms, replied_ms);
      } else {
        finish_traced_answer(pending->request, answer_from_reply(std::move(r)), command, called_ms, replied_ms);
      }
    };
    if (on_gtk_thread()) {
      finish_now();
    } else {
      post_to_gtk_thread(std::move(finish_now));
    }
  };
  if (name->starts_with(DIALOG_FAMILY)) {
    if (!is_operation_granted(shell->config(), window->config->label, *name)) {
      reply(error_reply(*name + " not allowed"));
      return;
    }
    run_dialog_operation(*shell, *window, std::string_view(*name).substr(DIALOG_FAMILY.size()), *body, reply);
    return;
  }
  ShellCommandCall call{window->config->label, *name, std::move(*body)};
  if (!handler || !handler(call, reply)) {
    reply(error_reply("unknown command: " + *name));
  }
}

}  // namespace

void register_shell_schemes(GtkShell& shell, WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "asset", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "app", handle_app, &shell, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", handle_asset, &shell, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", handle_ipc, &shell, nullptr);
}

}  // namespace brelm
