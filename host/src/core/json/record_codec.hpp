// The field tables behind the record codecs: each record lists its fields once (key, member, presence, secrecy)
// and the generic reader and writer below follow the table. Included only by the records' .cpp files.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "core/json/record_io.hpp"
#include "core/json/value_reader.hpp"

namespace brelm {

// How a field is read when its key is absent: `required` refuses (missing field); `optional` (a std::optional
// member) leaves no value, and null also means no value; `defaulted` keeps the member's default, but null is
// refused. In the array form a required or optional field needs its element; trailing defaulted fields may be
// left out.
enum class Presence { required, optional, defaulted };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  Secrecy secrecy;
};

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, IsOptional<M>::value ? Presence::optional : Presence::required, Secrecy::plain};
}

template <class R, class M>
constexpr Field<R, M> defaulted_field(std::string_view key, M R::*member) {
  return {key, member, Presence::defaulted, Secrecy::plain};
}

// A password, code, credential or secret key: its value never appears in a refusal.
template <class R, class M>
constexpr Field<R, M> secret_field(std::string_view key, M R::*member) {
  auto f = field(key, member);
  f.secrecy = Secrecy::secret;
  return f;
}

template <class T>
concept Record = requires { RecordCodec<T>::name; };

// One value type of a field: how it is read from and written as JSON.
template <class M>
struct FieldCodec;

template <>
struct FieldCodec<std::string> {
  static ReadResult<std::string> read(const boost::json::value& v, Secrecy s) { return read_text_value(v, s); }
  static boost::json::value write(const std::string& x) { return boost::json::string(x); }
  static void append(std::string& out, const std::string& x) { append_json_string(out, x); }
};

// A full path; written lossily as text so that a name that is not UTF-8 never fails a result.
template <>
struct FieldCodec<std::filesystem::path> {
  static ReadResult<std::filesystem::path> read(const boost::json::value& v, Secrecy s) {
    auto text = read_text_value(v, s);
    if (!text) return Refusal{text.error()};
    return accepted(std::filesystem::path(*text));
  }
  static boost::json::value write(const std::filesystem::path& x) { return boost::json::string(path_text(x)); }
  static void append(std::string& out, const std::filesystem::path& x) { append_json_string(out, path_text(x)); }
};

template <>
struct FieldCodec<bool> {
  static ReadResult<bool> read(const boost::json::value& v, Secrecy s) { return read_bool_value(v, s); }
  static boost::json::value write(bool x) { return x; }
  static void append(std::string& out, bool x) { out += x ? "true" : "false"; }
};

template <>
struct FieldCodec<double> {
  static ReadResult<double> read(const boost::json::value& v, Secrecy s) { return read_f64_value(v, s); }
  static boost::json::value write(double x) {
    if (!std::isfinite(x)) return nullptr;
    return x;
  }
  static void append(std::string& out, double x) { append_json_double(out, x); }
};

template <>
struct FieldCodec<std::uint64_t> {
  static ReadResult<std::uint64_t> read(const boost::json::value& v, Secrecy s) { return read_u64_value(v, s); }
  static boost::json::value write(std::uint64_t x) { return x; }
  static void append(std::string& out, std::uint64_t x) { append_json_integer(out, x); }
};

template <>
struct FieldCodec<std::uint32_t> {
  static ReadResult<std::uint32_t> read(const boost::json::value& v, Secrecy s) { return read_u32_value(v, s); }
  static boost::json::value write(std::uint32_t x) { return static_cast<std::uint64_t>(x); }
  static void append(std::string& out, std::uint32_t x) { append_json_integer(out, std::uint64_t{x}); }
};

template <>
struct FieldCodec<std::uint8_t> {
  static ReadResult<std::uint8_t> read(const boost::json::value& v, Secrecy s) { return read_u8_value(v, s); }
  static boost::json::value write(std::uint8_t x) { return static_cast<std::uint64_t>(x); }
  static void append(std::string& out, std::uint8_t x) { append_json_integer(out, std::uint64_t{x}); }
};

template <>
struct FieldCodec<std::int64_t> {
  static ReadResult<std::int64_t> read(const boost::json::value& v, Secrecy s) { return read_i64_value(v, s); }
  static boost::json::value write(std::int64_t x) { return x; }
  static void append(std::string& out, std::int64_t x) { append_json_integer(out, x); }
};

// Any JSON value, taken as it is.
template <>
struct FieldCodec<boost::json::value> {
  static ReadResult<boost::json::value> read(const boost::json::value& v, Secrecy) { return accepted(v); }
  static boost::json::value write(const boost::json::value& x) { return x; }
  static void append(std::string& out, const boost::json::value& x) { append_json_value(out, x); }
};

template <>
struct FieldCodec<boost::json::object> {
  static ReadResult<boost::json::object> read(const boost::json::value& v, Secrecy s) {
    if (!v.is_object()) return Refusal{invalid_type_message(v, "a map", s)};
    return accepted(v.get_object());
  }
  static boost::json::value write(const boost::json::object& x) { return x; }
  static void append(std::string& out, const boost::json::object& x) { append_json_value(out, x); }
};

template <class E>
struct FieldCodec<std::optional<E>> {
  static ReadResult<std::optional<E>> read(const boost::json::value& v, Secrecy s) {
    if (v.is_null()) return accepted(std::optional<E>());
    auto inner = FieldCodec<E>::read(v, s);
    if (!inner) return Refusal{inner.error()};
    return accepted(std::optional<E>(std::move(*inner)));
  }
  static boost::json::value write(const std::optional<E>& x) {
    if (!x) return nullptr;
    return FieldCodec<E>::write(*x);
  }
  static void append(std::string& out, const std::optional<E>& x) {
    if (!x) {
      out += "null";
    } else {
      FieldCodec<E>::append(out, *x);
    }
  }
};

template <class E>
struct FieldCodec<std::vector<E>> {
  static ReadResult<std::vector<E>> read(const boost::json::value& v, Secrecy s) {
    if (!v.is_array()) return Refusal{invalid_type_message(v, EXPECTED_SEQUENCE, s)};
    std::vector<E> out;
    out.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) {
      auto item = FieldCodec<E>::read(e, s);
      if (!item) return Refusal{item.error()};
      out.push_back(std::move(*item));
    }
    return accepted(std::move(out));
  }
  static boost::json::value write(const std::vector<E>& x) {
    boost::json::array out;
    out.reserve(x.size());
    for (const auto& e : x) out.push_back(FieldCodec<E>::write(e));
    return out;
  }
  static void append(std::string& out, const std::vector<E>& x) {
    out += '[';
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (i) out += ',';
      FieldCodec<E>::append(out, x[i]);
    }
    out += ']';
  }
};

template <Record E>
struct FieldCodec<E> {
  static ReadResult<E> read(const boost::json::value& v, Secrecy) { return RecordCodec<E>::read(v); }
  static boost::json::value write(const E& x) { return RecordCodec<E>::write(x); }
  static void append(std::string& out, const E& x) { RecordCodec<E>::append(out, x); }
};

namespace detail {

template <class Tuple, class F, std::size_t... I>
void for_each_field(const Tuple& fields, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(fields), I), ...);
}

template <class Tuple, class F>
void for_each_field(const Tuple& fields, F&& f) {
  for_each_field(fields, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class Tuple>
bool any_secret(const Tuple& fields) {
  bool secret = false;
  for_each_field(fields, [&](const auto& f, std::size_t) { secret = secret || f.secrecy == Secrecy::secret; });
  return secret;
}

template <class R, class F>
std::optional<std::string> read_into(R& record, const F& f, const boost::json::value& v) {
  using M = std::remove_cvref_t<decltype(record.*(f.member))>;
  auto value = FieldCodec<M>::read(v, f.secrecy);
  if (!value) return std::move(value).error();
  record.*(f.member) = std::move(*value);
  return std::nullopt;
}

}  // namespace detail

// Reads a record by its field table, object form or array form.
template <class R, class Tuple>
ReadResult<R> read_fields(const boost::json::value& v, std::string_view name, const Tuple& fields) {
  constexpr std::size_t N = std::tuple_size_v<Tuple>;
  if (v.is_object()) {
    R record{};
    std::array<bool, N> seen{};
    for (const auto& entry : v.get_object()) {
      std::optional<std::string> error;
      detail::for_each_field(fields, [&](const auto& f, std::size_t i) {
        if (seen[i] || f.key != entry.key()) return;
        seen[i] = true;
        error = detail::read_into(record, f, entry.value());
      });
      if (error) return Refusal{*error};
    }
    std::optional<std::string> missing;
    detail::for_each_field(fields, [&](const auto& f, std::size_t i) {
      if (!missing && !seen[i] && f.presence == Presence::required) missing = missing_field_message(f.key);
    });
    if (missing) return Refusal{*missing};
    return accepted(std::move(record));
  }
  if (v.is_array()) {
    const auto& elements = v.get_array();
    R record{};
    std::optional<std::string> error;
    detail::for_each_field(fields, [&](const auto& f, std::size_t i) {
      if (error) return;
      if (i >= elements.size()) {
        // The count is the number of fields before the first one that cannot be left out.
        if (f.presence != Presence::defaulted) {
          error = invalid_length_message(
              i, "struct " + std::string(name) + " with " + std::to_string(N) + " elements");
        }
        return;
      }
      error = detail::read_into(record, f, elements[i]);
    });
    if (error) return Refusal{*error};
    if (elements.size() > N) return Refusal{invalid_length_message(elements.size(), "fewer elements in array")};
    return accepted(std::move(record));
  }
  return Refusal{invalid_type_message(v, "struct " + std::string(name),
                                      detail::any_secret(fields) ? Secrecy::secret : Secrecy::plain)};
}

// Writes a record by its field table: every key, in table order.
template <class R, class Tuple>
boost::json::value write_fields(const R& record, const Tuple& fields) {
  boost::json::object out;
  out.reserve(std::tuple_size_v<Tuple>);
  detail::for_each_field(fields, [&](const auto& f, std::size_t) {
    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
    out.emplace(f.key, FieldCodec<M>::write(record.*(f.member)));
  });
  return out;
}

// Appends a record's JSON text by its field table, straight into `out`, without building a tree.
template <class R, class Tuple>
void append_fields(std::string& out, const R& record, const Tuple& fields) {
  out += '{';
  detail::for_each_field(fields, [&](const auto& f, std::size_t i) {
    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
    if (i) out += ',';
    append_json_string(out, f.key);
    out += ':';
    FieldCodec<M>::append(out, record.*(f.member));
  });
  out += '}';
}

// Defines the codec declared by BRELM_DECLARE_RECORD from the record's field table (a std::tuple of Fields).
#define BRELM_DEFINE_RECORD(Type, fields_table)                                              \
  boost::system::result<Type, std::string> RecordCodec<Type>::read(const boost::json::value& v) { \
    return read_fields<Type>(v, RecordCodec<Type>::name, fields_table);                      \
  }                                                                                          \
  boost::json::value RecordCodec<Type>::write(const Type& r) { return write_fields(r, fields_table); } \
  void RecordCodec<Type>::append(std::string& out, const Type& r) { append_fields(out, r, fields_table); }

// The JSON form of one plain value (text, text?, number, list of texts, ...), by the same rules as record fields.
template <class M>
boost::json::value write_value(const M& x) {
  return FieldCodec<M>::write(x);
}

}  // namespace brelm
