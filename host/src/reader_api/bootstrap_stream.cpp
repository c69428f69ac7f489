// The streamed reading of the first-sync answer (see bootstrap_stream.hpp).
//
// The parser's events build the envelope in one value stack, as the strict parser of json_text.cpp does (the
// same refusals: a repeated key at any depth, "-0" kept as a double, numbers converted again from their text),
// with one difference: an element of the snapshot array is built in a stack of its own, read as a `RemoteChange`
// and handed on when it closes, and the array reaches the envelope empty. The envelope is then read by the shared
// rules, its payload giving the cursor.
//
// Where the snapshot array lies: the envelope's "data" (an object member, or the third element of the array form),
// and there its "snapshot" (an object member, or the first element of the array form).
#include "reader_api/bootstrap_stream.hpp"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "reader_api/envelope_value.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

enum class Role { other, root, data, snapshot, element };

struct Frame {
  bool object = false;
  Role role = Role::other;
  std::string key;         // the member being read (objects)
  std::size_t index = 0;   // the element being read (arrays)
  std::unordered_set<std::string> keys;
};

struct SnapshotHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack envelope;
  json::value_stack element;
  std::vector<Frame> frames;
  std::size_t element_depth = 0;  // frames open when the element began; 0: no element being built
  std::size_t element_bytes = 0;
  std::string key_prefix;
  std::string number_text;
  const SnapshotChangeSink* sink = nullptr;
  std::size_t change_count = 0;
  bool change_too_large = false;
  bool change_invalid = false;
  bool sink_stopped = false;
  bool duplicate = false;

  json::value_stack& target() { return element_depth > 0 ? element : envelope; }

  // The role of a value that begins at the current place.
  Role next_role() const {
    if (frames.empty()) return Role::root;
    const Frame& parent = frames.back();
    switch (parent.role) {
      case Role::root: return (parent.object ? parent.key == "data" : parent.index == 2) ? Role::data : Role::other;
      case Role::data: return (parent.object ? parent.key == "snapshot" : parent.index == 0) ? Role::snapshot
                                                                                           : Role::other;
      case Role::snapshot: return Role::element;
      default: return element_depth > 0 ? Role::element : Role::other;
    }
  }

  bool count(std::size_t bytes, json::error_code& ec) {
    if (element_depth == 0) return true;
    element_bytes += bytes;
    if (element_bytes <= READER_API_SNAPSHOT_CHANGE_LIMIT) return true;
    change_too_large = true;
    ec = json::error::syntax;
    return false;
  }

  // A value at the current place is complete: the element it closes goes out, the parent array moves on.
  bool value_done(json::error_code& ec) {
    if (element_depth > 0 && frames.size() + 1 == element_depth) {
      if (!deliver(ec)) return false;
    }
    if (!frames.empty() && !frames.back().object) ++frames.back().index;
    return true;
  }

  bool deliver(json::error_code& ec) {
    element_depth = 0;
    element_bytes = 0;
    json::value v = element.release();
    auto change = read_record<RemoteChange>(v);
    if (!change) {
      change_invalid = true;
      ec = json::error::syntax;
      return false;
    }
    ++change_count;
    if (!(*sink)(std::move(*change))) {
      sink_stopped = true;
      ec = json::error::syntax;
      return false;
    }
    return true;
  }

  // A scalar that stands where an element begins is an element of its own.
  void begin_value() {
    if (element_depth == 0 && next_role() == Role::element) {
      element.reset();
      element_depth = frames.size() + 1;
    }
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    begin_value();
    // Only an array is read as the snapshot; anything else there stays in the envelope, which then refuses it.
    const Role role = next_role();
    frames.push_back(Frame{true, role == Role::snapshot ? Role::other : role, {}, 0, {}});
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code& ec) {
    target().push_object(n);
    frames.pop_back();
    return value_done(ec);
  }
  bool on_array_begin(json::error_code&) {
    begin_value();
    frames.push_back(Frame{false, next_role(), {}, 0, {}});
    return true;
  }
  bool on_array_end(std::size_t n, json::error_code& ec) {
    // The snapshot's elements went out one by one; the envelope keeps an empty array in their place.
    target().push_array(frames.back().role == Role::snapshot ? 0 : n);
    frames.pop_back();
    return value_done(ec);
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code& ec) {
    key_prefix.append(s.data(), s.size());
    target().push_chars(s);
    return count(s.size(), ec);
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    std::string key = std::move(key_prefix);
    key_prefix.clear();
    key.append(s.data(), s.size());
    Frame& frame = frames.back();
    if (!frame.keys.insert(key).second) {
      duplicate = true;
      ec = json::error::syntax;
      return false;
    }
    frame.key = std::move(key);
    target().push_key(s);
    return count(s.size(), ec);
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
    begin_string();
    target().push_chars(s);
    return count(s.size(), ec);
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    begin_string();
    string_open = false;
    target().push_string(s);
    return count(s.size(), ec) && value_done(ec);
  }
  bool on_number_part(json::string_view part, json::error_code&) {
    if (number_text.empty()) begin_value();
    number_text.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view text, json::error_code& ec) {
    if (number_text.empty()) begin_value();
    number_text.clear();
    if (i == 0 && !text.empty() && text.front() == '-') {
      target().push_double(-0.0);
    } else {
      target().push_int64(i);
    }
    return count(sizeof i, ec) && value_done(ec);
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
    if (number_text.empty()) begin_value();
    number_text.clear();
    target().push_uint64(u);
    return count(sizeof u, ec) && value_done(ec);
  }
  bool on_double(double d, json::string_view text, json::error_code& ec) {
    if (number_text.empty()) begin_value();
    number_text.append(text.data(), text.size());
    double nearest = 0;
    const auto [end, err] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), nearest);
    target().push_double(err == std::errc() && end == number_text.data() + number_text.size() ? nearest : d);
    number_text.clear();
    return count(sizeof d, ec) && value_done(ec);
  }
  bool on_bool(bool b, json::error_code& ec) {
    begin_value();
    target().push_bool(b);
    return count(1, ec) && value_done(ec);
  }
  bool on_null(json::error_code& ec) {
    begin_value();
    target().push_null();
    return count(1, ec) && value_done(ec);
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  // A string's first piece decides where the string goes; the pieces after it follow.
  bool string_open = false;
  void begin_string() {
    if (string_open) return;
    string_open = true;
    begin_value();
  }
};

bool is_json_space(std::string_view rest) {
  for (char c : rest) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

ReaderApiResult<BootstrapAnswer> stream_bootstrap_answer(ApiRequest request, std::string_view token,
                                                         const SnapshotChangeSink& sink) {
  json::parse_options options;
  options.max_depth = READER_API_MAX_NESTING;
  json::basic_parser<SnapshotHandler> parser(options);
  SnapshotHandler& handler = parser.handler();
  handler.envelope.reset();
  handler.sink = &sink;

  std::size_t received = 0;
  bool too_large = false;
  bool unreadable = false;
  request.on_body_chunk = [&](std::string_view chunk) {
    received += chunk.size();
    if (received > READER_API_BOOTSTRAP_BODY_LIMIT) {
      too_large = true;
      return false;
    }
    if (parser.done()) {
      unreadable = unreadable || !is_json_space(chunk);
      return !unreadable;
    }
    json::error_code ec;
    const std::size_t used = parser.write_some(true, chunk.data(), chunk.size(), ec);
    if (ec || (used < chunk.size() && !is_json_space(chunk.substr(used)))) unreadable = true;
    return !unreadable;
  };
  attach_session_token(request, token);
  auto answer = send_api_request(request);
  if (!answer) return answer.error();
  if (handler.sink_stopped) return ReaderApiError{std::string(SNAPSHOT_SINK_STOPPED), true};
  if (too_large || unreadable || !answer->body_complete) return map_api_error(answer->status);
  if (!parser.done()) {
    json::error_code ec;
    parser.write_some(false, nullptr, 0, ec);
    if (ec || !parser.done()) return map_api_error(answer->status);
  }

  std::optional<BootstrapResponse> data;
  auto head = read_envelope(handler.envelope.release(), payload_reader_into(data));
  if (!head) return map_api_error(answer->status);
  if (head->code != READER_API_CODE_SUCCESS) return envelope_failure(*head, answer->status);
  if (!head->has_data || !data) return ReaderApiError{"SERVER_RESPONSE_INVALID", true};
  return BootstrapAnswer{data->cursor, handler.change_count};
}

}  // namespace brelm
