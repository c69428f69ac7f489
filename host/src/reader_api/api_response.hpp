// The response envelope of the reader-account server {code, message, data, errorKey} and the send-and-decode
// routines that turn a request into its payload or a `ReaderApiError`. A readable envelope decides the outcome
// whatever the HTTP status; an unreadable one is judged by the status alone. The message may be absent or null (the
// code's decimal text then stands in) and is never passed on.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/record_io.hpp"
#include "core/json/value_reader.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

inline constexpr std::int32_t READER_API_CODE_SUCCESS = 1000;
inline constexpr std::int32_t READER_API_CODE_SESSION_INVALID = 1004;
inline constexpr std::int32_t READER_API_CODE_SESSION_EXPIRED = 1005;

// The envelope's object counts as the first level; the 128th open array or object fails the reading.
inline constexpr std::size_t READER_API_MAX_NESTING = 127;

template <class T>
struct ApiResponse {
  std::int32_t code = 0;
  std::string message;
  std::optional<T> data;  // absent or null: none
  std::optional<std::string> error_key;
};

// Reads a non-null "data" value; false refuses it, and with it the whole envelope. An empty reader accepts any
// value (the no-payload form).
using PayloadReader = std::function<bool(const boost::json::value&)>;

struct EnvelopeHead {
  std::int32_t code = 0;
  std::string message;  // the server's, or the code's decimal text when it sent none
  bool has_data = false;
  std::optional<std::string> error_key;
};

// The envelope's reading rules over the body text; none when the body is no envelope.
std::optional<EnvelopeHead> parse_envelope(std::string_view body, const PayloadReader& read_data);

// Sends the request (with the session token when one is given) and decodes the envelope; a success gives the
// head of an envelope with code 1000 (and, when `payload_expected`, a payload).
ReaderApiResult<EnvelopeHead> exchange_envelope(ApiRequest request, std::optional<std::string_view> token,
                                                const PayloadReader& read_data, bool payload_expected);

// The error an envelope's failure code gives, with the answer's status deciding the retryable flag.
ReaderApiError envelope_failure(const EnvelopeHead& head, std::uint16_t status);

// How a payload of type T is read: a record by its codec, a plain text as a JSON string.
template <class T>
ReadResult<T> read_payload(const boost::json::value& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_text_value(v);
  } else {
    return read_record<T>(v);
  }
}

template <class T>
PayloadReader payload_reader_into(std::optional<T>& out) {
  return [&out](const boost::json::value& v) {
    auto r = read_payload<T>(v);
    if (!r) return false;
    out = std::move(*r);
    return true;
  };
}

template <class T>
std::optional<ApiResponse<T>> parse_api_response(std::string_view body) {
  std::optional<T> data;
  auto head = parse_envelope(body, payload_reader_into(data));
  if (!head) return std::nullopt;
  return ApiResponse<T>{head->code, std::move(head->message), std::move(data), std::move(head->error_key)};
}

namespace detail {
template <class T>
ReaderApiResult<T> decode_with(ApiRequest request, std::optional<std::string_view> token) {
  std::optional<T> data;
  auto head = exchange_envelope(std::move(request), token, payload_reader_into(data), true);
  if (!head) return head.error();
  return ReaderApiResult<T>(boost::system::in_place_value, std::move(*data));
}
}  // namespace detail

// With the session token.
template <class T>
ReaderApiResult<T> decode_api_response(ApiRequest request, std::string_view token) {
  return detail::decode_with<T>(std::move(request), token);
}

// Without a token (login, registration, captcha, e-mail codes, security mode, the OneDrive configuration).
template <class T>
ReaderApiResult<T> decode_public_api_response(ApiRequest request) {
  return detail::decode_with<T>(std::move(request), std::nullopt);
}

// Code 1000 is success whatever "data" holds.
ReaderApiResult<void> decode_empty_api_response(ApiRequest request, std::string_view token);

}  // namespace brelm
