// Writer of key-sorted JSON text for the sync store's payloads.
#include "sync/sync_json.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"

namespace brelm {
namespace {

// Writes a JSON value depth-first into one string that each level of the recursion appends to, so
// text already in it is kept. Arrays keep their order, objects are walked through sorted pointers,
// and scalars other than doubles go to append_json_value. Doubles pass through append_float, which
// looks only at the text it has just added: "1" becomes "1.0", while "0.5", "1e30" and "null" stay
// as they are.
void append_float(std::string& out, double value) {
  const std::size_t start = out.size();
  append_json_double(out, value);
  if (out.compare(start, std::string::npos, "null") == 0) return;
  if (out.find_first_of(".eE", start) == std::string::npos) out += ".0";
}

}  // namespace

void append_sorted_json(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_: append_float(out, value.get_double()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        append_sorted_json(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      // Sorting pointers leaves the const object as it is and copies no members.
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& member : value.get_object()) members.push_back(&member);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        // string_view compares bytes as unsigned, so "B" comes before "a", and "ab" before "abc".
        return std::string_view(a->key()) < std::string_view(b->key());
      });
      out += '{';
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, member->key());
        out += ':';
        append_sorted_json(out, member->value());
      }
      out += '}';
      break;
    }
    default: append_json_value(out, value); break;
  }
}

std::string sorted_json_text(const boost::json::value& value) {
  std::string out;
  append_sorted_json(out, value);
  return out;
}

}  // namespace brelm
