// Reading and writing command records as JSON. Every record has a `RecordCodec` specialisation, declared next to
// the record (BRELM_DECLARE_RECORD) and defined from its field table in the records' .cpp files.
//
// Results: one JSON object per record, camelCase keys in the record's fixed order, every key written, an absent
// optional as null, lists never null, a non-finite float as null, paths as text (see json_text.hpp).
// Arguments: a JSON object (keys matched exactly, unknown keys ignored, an absent or null optional = no value) or
// a JSON array of the fields in order; the error is the refusal text the web interface sees after
// "invalid args `key` for command `name`: ". Secret fields are never echoed in it.
//
// To add a record: declare the struct and `BRELM_DECLARE_RECORD(Type);` in its header (namespace brelm); in its
// .cpp list the fields once, in key order, as a constexpr std::tuple of `field` / `defaulted_field` /
// `secret_field` (core/json/record_codec.hpp) and write `BRELM_DEFINE_RECORD(Type, TABLE)`.
// A ReadResult's error is a std::string, so check it and use `*r`; `r.value()` does not compile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include "core/json/json_text.hpp"

namespace brelm {

template <class T>
struct RecordCodec;

// Declares the codec of one record type; `name` is the record's name as refusals show it ("struct <name>").
#define BRELM_DECLARE_RECORD(Type)                                                   \
  template <>                                                                        \
  struct RecordCodec<Type> {                                                         \
    static constexpr std::string_view name = #Type;                                  \
    static boost::system::result<Type, std::string> read(const boost::json::value&); \
    static boost::json::value write(const Type&);                                    \
    static void append(std::string& out, const Type&);                               \
  }

template <class T>
boost::system::result<T, std::string> read_record(const boost::json::value& v) {
  return RecordCodec<T>::read(v);
}

template <class T>
boost::json::value write_record(const T& r) {
  return RecordCodec<T>::write(r);
}

// A list result: a JSON array of the records in their order, "[]" when empty.
template <class T>
boost::json::value write_record(const std::vector<T>& list) {
  boost::json::array out;
  out.reserve(list.size());
  for (const auto& r : list) out.push_back(RecordCodec<T>::write(r));
  return out;
}

// An optional record result: null when absent.
template <class T>
boost::json::value write_record(const std::optional<T>& r) {
  if (!r) return nullptr;
  return RecordCodec<T>::write(*r);
}

// Stored or received text read as a record: the strict parse first (a repeated key refused), then the reader.
template <class T>
boost::system::result<T, std::string> read_record_text(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return boost::system::result<T, std::string>(boost::system::in_place_error, value.error());
  return RecordCodec<T>::read(*value);
}

// The compact JSON text of a result, written field by field straight into one growing buffer (no tree): the same
// text as to_json_text(write_record(r)), cheaper for long lists.
template <class T>
std::string write_record_text(const T& r) {
  std::string out;
  out.reserve(128);
  RecordCodec<T>::append(out, r);
  return out;
}

template <class T>
std::string write_record_text(const std::vector<T>& list) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    RecordCodec<T>::append(out, list[i]);
  }
  out += ']';
  return out;
}

template <class T>
std::string write_record_text(const std::optional<T>& r) {
  if (!r) return "null";
  return write_record_text(*r);
}

}  // namespace brelm
