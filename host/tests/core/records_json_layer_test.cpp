// The JSON layer under the command records: the strict parser, the compact writer's escaping and null rules, the
// generic field-table reader (object and array forms, presence kinds, secrets) and the plain argument readers.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "core/json/argument_reader.hpp"
#include "core/json/json_string_in_place.hpp"
#include "core/json/json_text.hpp"
#include "core/json/record_codec.hpp"
#include "core/json/record_io.hpp"

namespace brelm {

// A record exercising every presence kind and a secret, as the real argument records do.
struct SampleInput {
  std::string name;
  // The optional type alone lets this key be left out of an object; absent and null both read as
  // no value, and writing that gives null.
  std::optional<std::string> note;
  // This initialiser is the value a reader gets when the key is left out; an explicit null is
  // still refused.
  std::uint32_t page = 1;
  // Registered as secret, which drops the offending value from refusal texts: 123456 is reported
  // as a plain "integer". Writing is not affected and puts the value out in full.
  std::string code;
  std::vector<std::string> tags;
};
BRELM_DECLARE_RECORD(SampleInput);
namespace {
// The order of this table is the order of the written keys and also the position of each value in
// the array form, so moving an entry changes both. The helper chosen for an entry decides whether
// a missing key falls back to the member's default and whether a refused value may be quoted.
constexpr auto SAMPLE_FIELDS =
    std::tuple{field("name", &SampleInput::name), field("note", &SampleInput::note),
               defaulted_field("page", &SampleInput::page), secret_field("code", &SampleInput::code),
               defaulted_field("tags", &SampleInput::tags)};
}  // namespace
BRELM_DEFINE_RECORD(SampleInput, SAMPLE_FIELDS)

namespace {

namespace json = boost::json;

// Reports a refused read and carries on with a default T. The message after << is evaluated only
// when the check fails, so error() is not asked of a result that holds a value.
template <class T>
T must(const ReadResult<T>& r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : T();
}

json::value parsed(std::string_view text) {
  auto v = parse_json_strict(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::value();
}

// An accepted input is reported here and yields an empty string. That matters for the secrets
// test, where an empty message would otherwise pass each search.
std::string refusal(std::string_view text) {
  auto r = read_record_text<SampleInput>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

TEST(records_json_layer, strict_parser_refuses_repeated_keys_at_any_depth) {
  EXPECT_EQ(parse_json_strict(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(parse_json_strict(R"({"x":{"":1,"":2}})").error(), "duplicate field ``");
  EXPECT_EQ(must(parse_json_strict(R"([{"k":1},{"k":2}])")).as_array().size(), 2u);
  EXPECT_EQ(read_record_text<SampleInput>(R"({"name":"a","code":"c","name":"b"})").error(),
            "duplicate field `name`");
}

TEST(records_json_layer, strict_parser_refuses_bom_and_trailing_text_and_keeps_negative_zero) {
  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}").has_value());
  EXPECT_FALSE(parse_json_strict("{} x").has_value());
  EXPECT_FALSE(parse_json_strict("").has_value());
  EXPECT_FALSE(parse_json_strict("\"\xFF\"").has_value());
  // An integer has no negative zero, so -0 has to become a double to keep its sign, while 0 stays
  // an integer. Comparing with 0.0 would not notice a lost sign, as the two are equal; signbit
  // does.
  const auto zero = parsed("-0");
  ASSERT_TRUE(zero.is_double());
  EXPECT_TRUE(std::signbit(zero.get_double()));
  EXPECT_TRUE(parsed("0").is_int64());
  EXPECT_TRUE(parsed("1.0").is_double());
  EXPECT_TRUE(parsed("18446744073709551615").is_uint64());
  // The second argument limits nesting: three open brackets are allowed at 3, a fourth is refused.
  EXPECT_TRUE(parse_json_strict("[[[]]]", 3).has_value());
  EXPECT_FALSE(parse_json_strict("[[[[]]]]", 3).has_value());
}

// Numbers read as the nearest double, so that what the writer writes reads back as the same value.
TEST(records_json_layer, numbers_read_as_the_nearest_double_and_survive_a_round_trip) {
  // The list mixes the largest double, the smallest normal one, a subnormal, a 30-digit integer
  // too big for 64 bits and texts with more digits than a double keeps.
  for (const char* text : {"8.888888e+35", "888888800000000005821699623265705072.00", "0.1", "0.30000000000000004",
                           "2.2250738585072014e-308", "1.7976931348623157e308", "123456789012345678901234567890",
                           "-4.9e-324", "0.123456789012345678"}) {
    auto value = parse_json_strict(text);
    ASSERT_TRUE(value) << text;
    double nearest = 0;
    // from_chars rounds to the nearest double and serves as the reference; the comparisons are
    // exact, since an error in the last bit is what they look for.
    std::from_chars(text, text + std::strlen(text), nearest);
    EXPECT_EQ(value->as_double(), nearest) << text;
    auto again = parse_json_strict(to_json_text(*value));
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(again->as_double(), nearest) << text;
  }
}

TEST(records_json_layer, writer_escapes_only_what_json_requires) {
  json::object o;
  o["t"] = "q\"b\\n\nt\tc\x01\x1f/中文\b\f\r";
  // The literal is split because b is a hexadecimal digit and would be taken into the escape
  // before it. The string ends in the first two bytes of a three-byte character, for which a
  // single U+FFFD is expected.
  o["bad"] = "a\xFF" "b\xE4\xB8";
  EXPECT_EQ(to_json_text(o),
            "{\"t\":\"q\\\"b\\\\n\\nt\\tc\\u0001\\u001f/中文\\b\\f\\r\",\"bad\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  // -0.0 keeps its sign, 1.0 loses its decimal point, and infinity and NaN turn into null because
  // JSON has no number for them.
  json::array numbers{0.5, -0.0, 1.0, std::numeric_limits<double>::infinity(), std::nan(""),
                      std::int64_t{-3}, std::uint64_t{18446744073709551615ull}, nullptr, true};
  EXPECT_EQ(to_json_text(numbers), "[0.5,-0,1,null,null,-3,18446744073709551615,null,true]");
}

// Long plain runs are scanned a word at a time: a byte that needs care must be found wherever it sits in a word.
TEST(records_json_layer, writer_finds_every_byte_that_needs_care_at_every_offset_of_a_long_run) {
  std::vector<std::string> specials = {"\"", "\\", "\x7f", "\xFF", "\xE4\xB8\xAD", "\xE4\xB8"};
  // Built by count and character so that byte 0 is kept; a literal holding just that byte would
  // convert to an empty string.
  for (int c = 0; c < 0x20; ++c) specials.emplace_back(1, static_cast<char>(c));
  for (const auto& special : specials) {
    json::value alone = json::string(special);
    const std::string escaped = to_json_text(alone);  // short: written byte by byte
    const std::string inner = escaped.substr(1, escaped.size() - 2);
    // With words of 8 bytes, 0 to 17 puts the special byte at each offset of the first and second
    // word and at the start of the third. The filler adds up to 23 letters throughout, so at 17
    // there are still 6 after it.
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string before(at, 'a'), after(23 - at, 'b');
      EXPECT_EQ(to_json_text(json::value(json::string(before + special + after))), '"' + before + inner + after + '"')
          << "byte " << static_cast<int>(static_cast<unsigned char>(special[0])) << " at " << at;
    }
  }
}

// A book's text becomes its answer in its own buffer: the same bytes as the appending writer, whatever the text
// holds and however much room its buffer had.
TEST(records_json_layer, wrapping_in_place_writes_what_the_appending_writer_writes) {
  std::string every_ascii_byte;
  for (int c = 0; c < 0x80; ++c) every_ascii_byte += static_cast<char>(c);
  const std::string texts[] = {"", "plain", every_ascii_byte, "第一章\r\n“引号”\t\"q\"\\", std::string(5000, '\n'),
                               "a\xFF" "b\xE4\xB8", "\xF0\x9F\x98\x80 end"};
  for (const std::string& text : texts) {
    // With no extra room the buffer may have to grow for the escapes and the text around it; with
    // 100000 spare bytes it can expand where it is. Both have to give the same bytes.
    for (std::size_t extra : {std::size_t{0}, std::size_t{100000}}) {
      std::string buffer;
      buffer.reserve(text.size() + extra);
      buffer = text;
      std::string expected = "{\"head\":1,\"text\":";
      append_json_string(expected, text);
      expected += ",\"tail\":[]}";
      EXPECT_EQ(wrap_json_string_in_place(std::move(buffer), "{\"head\":1,\"text\":", ",\"tail\":[]}"), expected)
          << testing::PrintToString(text.substr(0, 40));
    }
  }
}

TEST(records_json_layer, lossy_utf8_replaces_each_maximal_bad_subpart) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("\xE4\xB8\xAD"), "中");
  // E4 B8 is a valid beginning cut short, so the pair becomes one U+FFFD and z is kept.
  EXPECT_EQ(utf8_lossy("a\xE4\xB8" "z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // an encoded lone surrogate
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(path_text(std::filesystem::path("/d/\xFFx.epub")), "/d/\xEF\xBF\xBDx.epub");
}

TEST(records_json_layer, writer_keeps_key_order_and_writes_every_key) {
  SampleInput r;
  r.name = "n";
  r.code = "c";
  EXPECT_EQ(write_record_text(r), R"({"name":"n","note":null,"page":1,"code":"c","tags":[]})");
  EXPECT_EQ(write_record_text(std::vector<SampleInput>{}), "[]");
  EXPECT_EQ(write_record_text(std::optional<SampleInput>{}), "null");
}

TEST(records_json_layer, object_and_array_forms_read_alike_with_presence_rules) {
  const auto object = read_record_text<SampleInput>(R"({"name":"n","code":"c","note":null,"extra":true})");
  ASSERT_TRUE(object.has_value());
  EXPECT_FALSE(object->note.has_value());
  EXPECT_EQ(object->page, 1u);
  EXPECT_TRUE(object->tags.empty());
  // Values go by position, and the last element can be left off because tags has a default. note
  // and page still need their places filled to reach code.
  const auto array = read_record_text<SampleInput>(R"(["n",null,1,"c"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->name, "n");
  EXPECT_EQ(array->code, "c");
  const auto full = read_record_text<SampleInput>(R"(["n","x",7,"c",["a","b"]])");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->note, "x");
  EXPECT_EQ(full->page, 7u);
  EXPECT_EQ(full->tags, (std::vector<std::string>{"a", "b"}));
}

TEST(records_json_layer, refusal_messages) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Short arrays are counted up to the first field that must be present: in ["n",null] page at
  // index 2 could take its default but code at index 3 could not, so the text says 3 and not 2.
  // 4294967296 is 2^32, one above the u32 range. Floating values are refused even when whole, so
  // 2.0 and 1e2 fail by type. With six elements, a wrong type in an earlier one is reported before
  // the length.
  const Case cases[] = {
      {R"({"code":"c"})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `code`"},
      // type errors come before missing fields
      {R"({"page":"2"})", "invalid type: string \"2\", expected u32"},
      {R"({"name":"n","code":"c","page":null})", "invalid type: null, expected u32"},
      {R"({"name":"n","code":"c","page":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"n","code":"c","page":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"n","code":"c","page":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"name":"n","code":"c","page":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"name":"n","code":"c","page":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"name":"n","code":"c","page":-0})", "invalid type: floating point `-0.0`, expected u32"},
      {R"({"name":true,"code":"c"})", "invalid type: boolean `true`, expected a string"},
      {R"({"name":"n","code":"c","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","code":"c","tags":["a",3]})", "invalid type: integer `3`, expected a string"},
      {R"({"name":{},"code":"c"})", "invalid type: map, expected a string"},
      {R"({"name":"a\"b\n","code":1})", "invalid type: integer, expected a string"},
      {R"(["n"])", "invalid length 1, expected struct SampleInput with 5 elements"},
      // the count is the number of fields before the first one that cannot be left out (`page` has a default)
      {R"(["n",null])", "invalid length 3, expected struct SampleInput with 5 elements"},
      {R"([])", "invalid length 0, expected struct SampleInput with 5 elements"},
      {R"(["n",null,1,"c",[],6])", "invalid length 6, expected fewer elements in array"},
      {R"([1,null,1,"c",[],6])", "invalid type: integer `1`, expected a string"},
      {R"(["n",null,1,77])", "invalid type: integer, expected a string"},
      {R"("text")", "invalid type: string, expected struct SampleInput"},
      {R"(null)", "invalid type: null, expected struct SampleInput"},
      {R"(5)", "invalid type: integer, expected struct SampleInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.input), c.message) << c.input;
}

TEST(records_json_layer, secret_values_never_appear_in_refusals) {
  // The secret comes as a number, a boolean, an array element and finally as the whole input,
  // where no field has been reached yet and the text must be left out as well.
  for (const char* input : {R"({"name":"n","code":123456})", R"({"name":"n","code":true})",
                            R"(["n",null,1,654321])", R"("hunter2")"}) {
    const std::string message = refusal(input);
    EXPECT_EQ(message.find("123456"), std::string::npos) << message;
    EXPECT_EQ(message.find("654321"), std::string::npos) << message;
    EXPECT_EQ(message.find("true"), std::string::npos) << message;
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  }
}

TEST(records_json_layer, plain_arguments_follow_the_kind_rules) {
  const auto payload = parsed(
      R"({"publicationId":"p","shelfId":null,"enabled":null,"maxMb":-1,"size":64.5,"percent":256,)"
      R"("ids":["a","b"],"bytes":[0,255],"choices":null,"page":7})");
  EXPECT_EQ(read_text_argument(payload, "publicationId").value(), "p");
  // Absent and null differ for a required text argument: absent is reported as missing, null as a
  // wrong type. The optional readers below treat both as no value.
  EXPECT_EQ(read_text_argument(payload, "other").error().kind, ArgumentError::Kind::missing);
  EXPECT_EQ(read_text_argument(payload, "shelfId").error().message, "invalid type: null, expected a string");
  EXPECT_FALSE(read_optional_text_argument(payload, "shelfId").value().has_value());
  EXPECT_FALSE(read_optional_text_argument(payload, "absent").value().has_value());
  EXPECT_EQ(read_bool_argument(payload, "enabled").error().message, "invalid type: null, expected a boolean");
  EXPECT_FALSE(read_optional_bool_argument(payload, "enabled").value().has_value());
  // A whole number outside the range is an invalid value; a number of the wrong kind, such as 64.5
  // below, is an invalid type.
  EXPECT_EQ(read_uint_argument(payload, "maxMb").error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_uint_argument(payload, "size").error().message,
            "invalid type: floating point `64.5`, expected u64");
  EXPECT_EQ(read_byte_argument(payload, "percent").error().message,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_text_list_argument(payload, "ids").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(read_optional_text_list_argument(payload, "none").value().has_value());
  EXPECT_EQ(read_bytes_argument(payload, "bytes").value(), (std::vector<std::uint8_t>{0, 255}));
  // Null is a legal JSON value, so the plain reader returns it and only an absent key is missing;
  // the optional reader takes the same null as no value.
  EXPECT_TRUE(read_json_argument(payload, "choices").value().is_null());
  EXPECT_EQ(read_json_argument(payload, "absent").error().kind, ArgumentError::Kind::missing);
  EXPECT_FALSE(read_optional_json_argument(payload, "choices").value().has_value());
  EXPECT_EQ(read_optional_u32_argument(payload, "page").value(), 7u);
  EXPECT_EQ(read_u32_argument(payload, "page").value(), 7u);
  // A payload that is not an object has no keys.
  EXPECT_EQ(read_text_argument(json::value(nullptr), "publicationId").error().kind, ArgumentError::Kind::missing);
  EXPECT_FALSE(read_optional_text_argument(json::array{}, "publicationId").value().has_value());
}

TEST(records_json_layer, record_argument_and_refusal_texts) {
  const auto payload = parsed(R"({"input":{"name":"n"},"none":null})");
  // A failure inside the record and the absence of the record are worded differently: the first
  // keeps the record's own message after the argument's name, the second says only that the key is
  // required.
  const auto missing_code = read_record_argument<SampleInput>(payload, "input");
  ASSERT_FALSE(missing_code.has_value());
  EXPECT_EQ(argument_refusal_text("save_sample", "input", missing_code.error()),
            "invalid args `input` for command `save_sample`: missing field `code`");
  const auto absent = read_record_argument<SampleInput>(payload, "request");
  EXPECT_EQ(argument_refusal_text("save_sample", "request", absent.error()),
            "command save_sample missing required key request");
  EXPECT_EQ(read_record_argument<SampleInput>(payload, "none").error().message,
            "invalid type: null, expected struct SampleInput");
  EXPECT_EQ(to_json_text(write_value(std::optional<std::string>{})), "null");
  EXPECT_EQ(to_json_text(write_value(std::vector<std::string>{"a"})), R"(["a"])");
}

}  // namespace
}  // namespace brelm
