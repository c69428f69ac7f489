// Reading the envelope from the body text (object or four-element array, strict members) and the shared
// send-and-decode steps: transport, then the status for an unreadable body, then the envelope's own code.
#include "reader_api/api_response.hpp"
#include "reader_api/envelope_value.hpp"

#include <boost/json.hpp>
#include <limits>

#include "core/json/json_text.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// The members of the envelope as far as read; false when one breaks the rules.
struct EnvelopeReading {
  std::optional<std::int32_t> code;
  std::optional<std::string> message;
  EnvelopeHead head;

  bool read_code(const json::value& v) {
    auto n = read_i64_value(v);
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    code = static_cast<std::int32_t>(*n);
    return true;
  }
  bool read_message(const json::value& v) {
    if (v.is_null()) return true;
    auto text = read_text_value(v);
    if (!text) return false;
    message = std::move(*text);
    return true;
  }
  bool read_data(const json::value& v, const PayloadReader& reader) {
    if (v.is_null()) return true;
    if (reader && !reader(v)) return false;
    head.has_data = true;
    return true;
  }
  bool read_error_key(const json::value& v) {
    if (v.is_null()) return true;
    auto text = read_text_value(v);
    if (!text) return false;
    head.error_key = std::move(*text);
    return true;
  }
};

}  // namespace

std::optional<EnvelopeHead> parse_envelope(std::string_view body, const PayloadReader& read_data) {
  // The strict parse refuses a repeated member, a byte-order mark, trailing text and deep nesting.
  auto parsed = parse_json_strict(body, READER_API_MAX_NESTING);
  if (!parsed) return std::nullopt;
  return read_envelope(*parsed, read_data);
}

std::optional<EnvelopeHead> read_envelope(const boost::json::value& envelope, const PayloadReader& read_data) {
  const auto* parsed = &envelope;
  EnvelopeReading reading;
  if (parsed->is_object()) {
    for (const auto& member : parsed->get_object()) {
      const auto& v = member.value();
      bool ok = true;
      if (member.key() == "code") {
        ok = reading.read_code(v);
      } else if (member.key() == "message") {
        ok = reading.read_message(v);
      } else if (member.key() == "data") {
        ok = reading.read_data(v, read_data);
      } else if (member.key() == "errorKey") {
        ok = reading.read_error_key(v);
      }
      if (!ok) return std::nullopt;
    }
  } else if (parsed->is_array()) {
    const auto& a = parsed->get_array();
    if (a.size() != 4) return std::nullopt;
    if (!reading.read_code(a[0]) || !reading.read_message(a[1]) || !reading.read_data(a[2], read_data) ||
        !reading.read_error_key(a[3])) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (!reading.code) return std::nullopt;
  reading.head.code = *reading.code;
  // Servers leave the message out or send null; it is only ever for people, so the code's own text stands in.
  reading.head.message = reading.message ? std::move(*reading.message) : std::to_string(*reading.code);
  return std::move(reading.head);
}

ReaderApiError envelope_failure(const EnvelopeHead& head, std::uint16_t status) {
  bool retryable = status == 429 || (status >= 500 && status <= 599);
  if (head.code == READER_API_CODE_SESSION_INVALID) return {"SESSION_INVALID", retryable};
  if (head.code == READER_API_CODE_SESSION_EXPIRED) return {"SESSION_EXPIRED", retryable};
  if (head.error_key) return {*head.error_key, retryable};
  return {"READER_API_ERROR", retryable};
}

ReaderApiResult<EnvelopeHead> exchange_envelope(ApiRequest request, std::optional<std::string_view> token,
                                                const PayloadReader& read_data, bool payload_expected) {
  if (token) attach_session_token(request, *token);
  auto answer = send_api_request(request);
  if (!answer) return answer.error();
  if (!answer->body_complete) return map_api_error(answer->status);
  auto head = parse_envelope(answer->body, read_data);
  if (!head) return map_api_error(answer->status);
  if (head->code != READER_API_CODE_SUCCESS) return envelope_failure(*head, answer->status);
  if (payload_expected && !head->has_data) return ReaderApiError{"SERVER_RESPONSE_INVALID", true};
  return std::move(*head);
}

ReaderApiResult<void> decode_empty_api_response(ApiRequest request, std::string_view token) {
  auto head = exchange_envelope(std::move(request), token, PayloadReader{}, false);
  if (!head) return head.error();
  return {};
}

}  // namespace brelm
