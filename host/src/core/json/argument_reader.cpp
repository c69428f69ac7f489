// Plain command arguments: one lookup by exact key, then the shared value readers.
#include "core/json/argument_reader.hpp"

#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace brelm {
namespace {

namespace json = boost::json;

// Turns lookup and reading into one result. A key that is present with JSON null counts as found,
// so null goes to `read` and comes back as `invalid`, not `missing`.
template <class T, class Read>
ArgumentResult<T> required_arg(const json::value& payload, std::string_view key, Read read) {
  const json::value* v = find_argument(payload, key);
  // The empty message is enough: `argument_refusal_text` builds the missing-key text from command
  // and key alone.
  if (!v) return ArgumentError{ArgumentError::Kind::missing, {}};
  auto value = read(*v);
  if (!value) return ArgumentError{ArgumentError::Kind::invalid, std::move(value).error()};
  return std::move(*value);
}

// `read` yields a plain T; the wrapping in std::optional happens here, so the same value reader
// serves both forms of an argument.
template <class T, class Read>
ArgumentResult<std::optional<T>> optional_arg(const json::value& payload, std::string_view key, Read read) {
  const json::value* v = find_argument(payload, key);
  // Null has to be caught before `read`, which would refuse it. The pointer test comes first
  // because an absent key gives nullptr.
  if (!v || v->is_null()) return std::optional<T>();
  auto value = read(*v);
  if (!value) return ArgumentError{ArgumentError::Kind::invalid, std::move(value).error()};
  return std::optional<T>(std::move(*value));
}

}  // namespace

// Boost.System's `result::value()` finds this by argument-dependent lookup, so it must stay in the
// namespace of `ArgumentError`. The key is not known here, hence the general wording for an empty
// message.
void throw_exception_from_error(const ArgumentError& error, const boost::source_location& loc) {
  boost::throw_exception(std::invalid_argument(error.message.empty() ? "missing argument" : error.message), loc);
}

// The reader's message is copied in unchanged, so a secret must already have been kept out of it
// by the `Secrecy` given to the reader. For key `publicationId` of command `open` holding null:
// "invalid args `publicationId` for command `open`: invalid type: null, expected a string".
std::string argument_refusal_text(std::string_view command, std::string_view key, const ArgumentError& error) {
  if (error.kind == ArgumentError::Kind::missing) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
  }
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + error.message;
}

// The pointer refers into `payload` and is valid only while that value lives unmodified. A key
// holding null gives a non-null pointer to a null value.
const json::value* find_argument(const json::value& payload, std::string_view key) {
  // `get_object` does not check the kind itself, so this test must precede it.
  if (!payload.is_object()) return nullptr;
  return payload.get_object().if_contains(key);
}

ArgumentResult<std::string> read_text_argument(const json::value& payload, std::string_view key, Secrecy secrecy) {
  return required_arg<std::string>(payload, key, [&](const json::value& v) { return read_text_value(v, secrecy); });
}

ArgumentResult<std::optional<std::string>> read_optional_text_argument(const json::value& payload,
                                                                       std::string_view key, Secrecy secrecy) {
  return optional_arg<std::string>(payload, key, [&](const json::value& v) { return read_text_value(v, secrecy); });
}

ArgumentResult<bool> read_bool_argument(const json::value& payload, std::string_view key) {
  return required_arg<bool>(payload, key, [](const json::value& v) { return read_bool_value(v); });
}

// The outcome has three layers: {"k": false} gives an optional that holds false, while {"k": null}
// gives an empty one. Test the optional for a value before using the bool.
ArgumentResult<std::optional<bool>> read_optional_bool_argument(const json::value& payload, std::string_view key) {
  return optional_arg<bool>(payload, key, [](const json::value& v) { return read_bool_value(v); });
}

ArgumentResult<std::uint64_t> read_uint_argument(const json::value& payload, std::string_view key) {
  return required_arg<std::uint64_t>(payload, key, [](const json::value& v) { return read_u64_value(v); });
}

ArgumentResult<std::optional<std::uint64_t>> read_optional_uint_argument(const json::value& payload,
                                                                         std::string_view key) {
  return optional_arg<std::uint64_t>(payload, key, [](const json::value& v) { return read_u64_value(v); });
}

// The range check belongs to the value reader, so 4294967296 is refused as `invalid` instead of
// wrapping to 0.
ArgumentResult<std::uint32_t> read_u32_argument(const json::value& payload, std::string_view key) {
  return required_arg<std::uint32_t>(payload, key, [](const json::value& v) { return read_u32_value(v); });
}

ArgumentResult<std::optional<std::uint32_t>> read_optional_u32_argument(const json::value& payload,
                                                                        std::string_view key) {
  return optional_arg<std::uint32_t>(payload, key, [](const json::value& v) { return read_u32_value(v); });
}

ArgumentResult<std::uint8_t> read_byte_argument(const json::value& payload, std::string_view key) {
  return required_arg<std::uint8_t>(payload, key, [](const json::value& v) { return read_u8_value(v); });
}

ArgumentResult<std::vector<std::string>> read_text_list_argument(const json::value& payload, std::string_view key) {
  return required_arg<std::vector<std::string>>(payload, key,
                                            [](const json::value& v) { return read_text_list_value(v); });
}

// An empty array is not null, so it goes to the list reader instead of becoming "no value".
ArgumentResult<std::optional<std::vector<std::string>>> read_optional_text_list_argument(const json::value& payload,
                                                                                         std::string_view key) {
  return optional_arg<std::vector<std::string>>(payload, key,
                                            [](const json::value& v) { return read_text_list_value(v); });
}

ArgumentResult<std::vector<std::uint8_t>> read_bytes_argument(const json::value& payload, std::string_view key) {
  return required_arg<std::vector<std::uint8_t>>(payload, key,
                                             [](const json::value& v) { return read_byte_list_value(v); });
}

// Bypasses `required_arg` because no value can be refused here: null is a legal result, and
// `missing` is the only error.
ArgumentResult<json::value> read_json_argument(const json::value& payload, std::string_view key) {
  const json::value* v = find_argument(payload, key);
  if (!v) return ArgumentError{ArgumentError::Kind::missing, {}};
  // Copies the whole subtree, so the result does not depend on the payload's lifetime.
  return *v;
}

// Never returns an error. Absent and null become the same empty optional; a caller that must tell
// them apart needs `read_json_argument`.
ArgumentResult<std::optional<json::value>> read_optional_json_argument(const json::value& payload,
                                                                       std::string_view key) {
  const json::value* v = find_argument(payload, key);
  if (!v || v->is_null()) return std::optional<json::value>();
  return std::optional<json::value>(*v);
}

}  // namespace brelm
