// The roaming preference document: renaming, leaf paths, field clocks, apply and merge, and the size check.
#include "db/roaming_preference_document.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "core/json/json_text.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// One top-level member under its two names. Where both forms share a name, as with "language", the
// pair simply repeats it.
struct FieldName {
  std::string_view stored;
  std::string_view exchange;
};

// The renaming table, in the order both directions walk it.
constexpr std::array<FieldName, 8> FIELD_NAMES = {{
    {"language", "language"},
    {"appTheme", "theme"},
    {"accentColor", "accentColor"},
    {"motion", "motionEnabled"},
    {"ebook", "ebookFontFamily"},
    {"comic", "comicMode"},
    {"pdfFirstPageCover", "pdfFirstPageCover"},
    {"notesView", "noteView"},
}};

// An empty object is a leaf like a scalar or an array. Otherwise {"a":{}} would yield no path at
// all and the empty object would be lost on a merge.
bool is_object_with_members(const json::value& v) { return v.is_object() && !v.get_object().empty(); }

// Recursion is bounded by the depth the callers guarantee (parsed texts and checked documents).
void flatten_into(const json::object& object, const std::string& parent,
                  std::map<std::string, json::value>& leaves) {
  for (const auto& member : object) {
    // Member names are joined with dots and not escaped, so a name that itself contains a dot
    // gives the same path as a nested member. Of two equal paths the one visited later stays.
    std::string path = parent.empty() ? std::string(member.key()) : parent + "." + std::string(member.key());
    if (is_object_with_members(member.value())) {
      flatten_into(member.value().get_object(), path, leaves);
    } else {
      leaves.insert_or_assign(std::move(path), member.value());
    }
  }
}

// The result has at least one segment, which set_preference_leaf relies on when it takes the last
// one. "a.b" gives "a" and "b", "a." gives "a" and an empty segment, and "" gives one empty
// segment. The segments are views into `path`, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

std::optional<std::int64_t> clock_value(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  return std::nullopt;  // a fraction, a text, or a whole number above the signed 64-bit range (kept as uint64)
}

// Arrays keep their order because it carries meaning; only object members are sorted, at every
// level. The recursion goes as deep as the value, so callers must bound the nesting first.
json::value sorted_copy(const json::value& v) {
  if (v.is_array()) {
    json::array out;
    out.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) out.push_back(sorted_copy(e));
    return out;
  }
  if (!v.is_object()) return v;
  // Pointers are sorted instead of members, so each value is copied just once, into the result.
  // Boost.JSON objects keep insertion order, which is what makes the sorted order reach the text.
  std::vector<const json::key_value_pair*> members;
  for (const auto& member : v.get_object()) members.push_back(&member);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->key()) < std::string_view(b->key());
  });
  json::object out;
  out.reserve(members.size());
  for (const auto* member : members) out.emplace(member->key(), sorted_copy(member->value()));
  return out;
}

// A null pointer means that the path is no leaf: it is absent, or it names an object with members.
// Callers turn it into a JSON null, which removes the leaf.
const json::value* leaf_at(const std::map<std::string, json::value>& leaves, const std::string& path) {
  const auto it = leaves.find(path);
  return it == leaves.end() ? nullptr : &it->second;
}

}  // namespace

bool is_roaming_field_name(std::string_view name) {
  return std::any_of(FIELD_NAMES.begin(), FIELD_NAMES.end(), [&](const FieldName& f) { return f.stored == name; });
}

// Only the top-level names change; each value is copied whole. To the exchange form,
// {"appTheme":"x","other":1} becomes {"theme":"x"}. Members come out in table order, whatever the
// input order was.
json::value map_preference_field_names(const json::value& document, PreferenceNames direction) {
  json::object out;
  const json::object* input = document.if_object();
  if (!input) return out;
  for (const FieldName& field : FIELD_NAMES) {
    const bool to_exchange = direction == PreferenceNames::to_exchange;
    const std::string_view source = to_exchange ? field.stored : field.exchange;
    const std::string_view target = to_exchange ? field.exchange : field.stored;
    if (const json::value* value = input->if_contains(source)) out[target] = *value;
  }
  return out;
}

std::map<std::string, json::value> flatten_preference_leaves(const json::value& document) {
  std::map<std::string, json::value> leaves;
  if (const json::object* object = document.if_object()) flatten_into(*object, "", leaves);
  return leaves;
}

void set_preference_leaf(json::value& document, std::string_view path, json::value value) {
  const std::vector<std::string_view> segments = split_path(path);
  if (segments.size() > MAX_PREFERENCE_DEPTH) return;
  json::value* current = &document;
  // The loop stops at the parent of the last segment. Setting "a.b" to 1 on {"a":5} first replaces
  // the 5 by {} and ends as {"a":{"b":1}}.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (!current->is_object()) *current = json::object();
    json::object& object = current->get_object();
    json::value* child = object.if_contains(segments[i]);
    if (!child) child = &object.emplace(segments[i], json::object()).first->value();
    current = child;
  }
  if (!current->is_object()) *current = json::object();
  json::object& object = current->get_object();
  // Removing a leaf leaves its parent in place: {"a":{"b":1}} without "a.b" is {"a":{}}.
  if (value.is_null()) {
    object.erase(segments.back());
  } else {
    object[segments.back()] = std::move(value);
  }
}

std::int64_t preference_field_clock(const json::value& versions, std::string_view path) {
  const json::object* object = versions.if_object();
  if (!object) return 0;
  // The versions document is flat, so the whole dotted path is looked up as a single member name.
  // A result of 0 means no usable clock.
  const json::value* value = object->if_contains(path);
  return value ? clock_value(*value).value_or(0) : 0;
}

PreferenceDocuments apply_preference_change(const json::value& stored_value, const json::value& stored_versions,
                                            const json::value& incoming_value, const json::value& incoming_clocks) {
  PreferenceDocuments result{stored_value, stored_versions};
  const auto incoming_leaves = flatten_preference_leaves(incoming_value);
  const json::object* clocks = incoming_clocks.if_object();
  if (!clocks) return result;
  std::vector<std::pair<std::string, std::int64_t>> ordered;
  for (const auto& member : *clocks) {
    // An unusable clock becomes 0, which cannot beat a path that has no stored clock.
    ordered.emplace_back(std::string(member.key()), clock_value(member.value()).value_or(0));
  }
  // Ascending order puts a parent path before its children. If both "comicMode" and "comicMode.a"
  // are clocked and the incoming value has an object there, "comicMode" is not a leaf and is
  // removed first, then "comicMode.a" is written back. In the reverse order the child would be
  // lost.
  std::sort(ordered.begin(), ordered.end());
  for (const auto& [path, clock] : ordered) {
    // Equal clocks are skipped, so repeating a save changes nothing: stored 5 and incoming 5
    // stays, incoming 6 is applied.
    if (clock <= preference_field_clock(result.versions, path)) continue;
    const json::value* leaf = leaf_at(incoming_leaves, path);
    set_preference_leaf(result.value, path, leaf ? *leaf : json::value(nullptr));
    if (!result.versions.is_object()) result.versions = json::object();
    // The clock is also kept for a removed leaf, so that an older change arriving later cannot
    // bring the leaf back.
    result.versions.get_object()[path] = clock;
  }
  return result;
}

PreferenceDocuments merge_preference_documents(const json::value& local_value, const json::value& local_versions,
                                               const json::value& remote_value, const json::value& remote_clocks) {
  const auto local_leaves = flatten_preference_leaves(local_value);
  const auto remote_leaves = flatten_preference_leaves(remote_value);
  std::set<std::string> paths;
  for (const auto& leaf : local_leaves) paths.insert(leaf.first);
  for (const auto& leaf : remote_leaves) paths.insert(leaf.first);
  // Clocked paths join the set even without a leaf, since they stand for removals that must be
  // able to win over the other side's leaf.
  if (const json::object* o = local_versions.if_object()) {
    for (const auto& member : *o) paths.emplace(member.key());
  }
  if (const json::object* o = remote_clocks.if_object()) {
    for (const auto& member : *o) paths.emplace(member.key());
  }

  // The result is built from nothing, so a leaf survives only if its side is chosen below.
  PreferenceDocuments result{json::object(), json::object()};
  for (const std::string& path : paths) {
    const std::int64_t c = preference_field_clock(local_versions, path);
    const std::int64_t a = preference_field_clock(remote_clocks, path);
    bool remote = false;
    if (c > a) {
      remote = false;
    } else if (a != 0 || c != 0) {
      remote = true;
    } else {
      remote = remote_leaves.count(path) != 0;
    }
    // The winner's missing leaf counts as a removal. With a local leaf at clock 3 and remote clock
    // 4 without a leaf, the leaf disappears and clock 4 is kept.
    const json::value* leaf = leaf_at(remote ? remote_leaves : local_leaves, path);
    set_preference_leaf(result.value, path, leaf ? *leaf : json::value(nullptr));
    const std::int64_t m = std::max(a, c);
    // Leaves without a clock stay without one, so a first real clock of 1 still beats them.
    if (m > 0) result.versions.get_object()[path] = m;
  }
  return result;
}

bool is_invalid_clock_path(std::string_view path) {
  for (const std::string_view segment : split_path(path)) {
    // Covers the empty path as well as "a..b", ".a" and "a.", which all split into an empty
    // segment.
    if (segment.empty()) return true;
    for (const char ch : segment) {
      const bool allowed = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                           ch == '_';
      if (!allowed) return true;
    }
  }
  return false;
}

std::optional<std::int64_t> max_field_clock(const json::value& versions) {
  const json::object* object = versions.if_object();
  if (!object) return std::nullopt;
  std::optional<std::int64_t> largest;
  for (const auto& member : *object) {
    // Entries that are not signed 64-bit whole numbers are passed over rather than making the
    // whole result empty.
    const auto clock = clock_value(member.value());
    if (clock && (!largest || *clock > *largest)) largest = clock;
  }
  return largest;
}

bool json_nesting_exceeds(const json::value& value, std::size_t limit) {
  std::vector<std::pair<const json::value*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    // The pair is copied before pop_back removes it. `depth` counts the containers around the
    // value: with limit 1, [1] passes, while the inner array of [[1]] would be the second level
    // and exceeds it.
    const auto [current, depth] = pending.back();
    pending.pop_back();
    if (current->is_array()) {
      if (depth + 1 > limit) return true;
      for (const auto& e : current->get_array()) pending.emplace_back(&e, depth + 1);
    } else if (current->is_object()) {
      if (depth + 1 > limit) return true;
      for (const auto& member : current->get_object()) pending.emplace_back(&member.value(), depth + 1);
    }
  }
  return false;
}

LibraryResult<json::value> check_preference_document(const json::value& document) {
  if (!document.is_object()) return LibraryError::other(PREFERENCE_NOT_OBJECT_TEXT);
  // Too deep is refused as too large: it is a limit of the stored text, and checked before the writer recurses.
  if (json_nesting_exceeds(document, MAX_PREFERENCE_DEPTH)) return LibraryError::other(PREFERENCE_TOO_LARGE_TEXT);
  // The length in bytes is taken from the same sorted text that is later stored, so the limit
  // holds for what is really written.
  if (preference_json_text(document).size() > MAX_PREFERENCE_DOCUMENT_BYTES) {
    return LibraryError::other(PREFERENCE_TOO_LARGE_TEXT);
  }
  return document;
}

std::string preference_json_text(const json::value& document) { return to_json_text(sorted_copy(document)); }

}  // namespace brelm
