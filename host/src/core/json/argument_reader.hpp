// Reading the plain named arguments of a command out of its JSON payload ("publicationId": text, "maxMb": uint,
// "noteIds": text[] and the rest), with the same value rules and refusal texts as the record readers. A payload
// that is not a JSON object has no keys: a required argument is then missing and an optional one has no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include "core/json/record_io.hpp"
#include "core/json/value_reader.hpp"

namespace brelm {

// Why an argument could not be taken: its key is absent, or its value is of the wrong kind or out of range
// (`message` is then the reader's description, e.g. "invalid type: null, expected a string").
struct ArgumentError {
  enum class Kind { missing, invalid };
  Kind kind = Kind::invalid;
  std::string message;
  friend bool operator==(const ArgumentError&, const ArgumentError&) = default;
};

template <class T>
using ArgumentResult = boost::system::result<T, ArgumentError>;

// Lets ArgumentResult<T>::value() report a refusal as an exception where a caller chose that form (tests mostly).
// A ReadResult has a std::string error and no such form: use `*r` after checking it, or `r.error()`.
[[noreturn]] void throw_exception_from_error(const ArgumentError& error, const boost::source_location& loc);

// The refusal the dispatcher answers with: "command <name> missing required key <key>", or
// "invalid args `<key>` for command `<name>`: <message>".
std::string argument_refusal_text(std::string_view command, std::string_view key, const ArgumentError& error);

// The value under `key`, or nullptr when the payload is not an object or has no such key.
const boost::json::value* find_argument(const boost::json::value& payload, std::string_view key);

// text: a string; absent refused, null refused.
ArgumentResult<std::string> read_text_argument(const boost::json::value& payload, std::string_view key,
                                               Secrecy secrecy = Secrecy::plain);
// text?: a string; absent or null = no value.
ArgumentResult<std::optional<std::string>> read_optional_text_argument(const boost::json::value& payload,
                                                                       std::string_view key,
                                                                       Secrecy secrecy = Secrecy::plain);
// bool / bool?.
ArgumentResult<bool> read_bool_argument(const boost::json::value& payload, std::string_view key);
ArgumentResult<std::optional<bool>> read_optional_bool_argument(const boost::json::value& payload,
                                                                std::string_view key);
// uint: an integer from 0 to 2^64-1; a negative, fractional or null value refused.
ArgumentResult<std::uint64_t> read_uint_argument(const boost::json::value& payload, std::string_view key);
ArgumentResult<std::optional<std::uint64_t>> read_optional_uint_argument(const boost::json::value& payload,
                                                                         std::string_view key);
// An unsigned 32-bit integer, required or optional (absent or null = no value).
ArgumentResult<std::uint32_t> read_u32_argument(const boost::json::value& payload, std::string_view key);
ArgumentResult<std::optional<std::uint32_t>> read_optional_u32_argument(const boost::json::value& payload,
                                                                        std::string_view key);
// byte: an integer from 0 to 255.
ArgumentResult<std::uint8_t> read_byte_argument(const boost::json::value& payload, std::string_view key);
// text[] / text[]?: an array of strings.
ArgumentResult<std::vector<std::string>> read_text_list_argument(const boost::json::value& payload,
                                                                 std::string_view key);
ArgumentResult<std::optional<std::vector<std::string>>> read_optional_text_list_argument(
    const boost::json::value& payload, std::string_view key);
// bytes: an array of integers from 0 to 255.
ArgumentResult<std::vector<std::uint8_t>> read_bytes_argument(const boost::json::value& payload,
                                                              std::string_view key);
// JSON: any value, null included; absent refused.
ArgumentResult<boost::json::value> read_json_argument(const boost::json::value& payload, std::string_view key);
// JSON?: any value; absent or null = no value.
ArgumentResult<std::optional<boost::json::value>> read_optional_json_argument(const boost::json::value& payload,
                                                                              std::string_view key);

// A record argument ("input", "request"): absent refused; the value read by the record's reader (null refused).
template <class T>
ArgumentResult<T> read_record_argument(const boost::json::value& payload, std::string_view key) {
  const boost::json::value* v = find_argument(payload, key);
  if (!v) return ArgumentError{ArgumentError::Kind::missing, {}};
  auto record = read_record<T>(*v);
  if (!record) return ArgumentError{ArgumentError::Kind::invalid, std::move(record).error()};
  return std::move(*record);
}

}  // namespace brelm
