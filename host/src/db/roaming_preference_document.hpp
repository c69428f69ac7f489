// The roaming preference document: the eight reader preferences that roam between the windows and, with an account,
// between devices, with one field clock per leaf so that changes of different leaves on two devices both survive.
// Pure operations on JSON values (renaming between the stored and the exchange key names, leaf paths, applying a
// saved change, merging a pulled document, the size and shape check); no database, no files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"

namespace brelm {

// The compact JSON of a stored document may be at most this long (65,536 passes, 65,537 does not).
inline constexpr std::size_t MAX_PREFERENCE_DOCUMENT_BYTES = 65'536;
// Objects and arrays nest at most this deep in a stored document: the strict parser reads no deeper, so a deeper
// document could be written once and never read back.
inline constexpr std::size_t MAX_PREFERENCE_DEPTH = 64;

inline constexpr const char* PREFERENCE_NOT_OBJECT_TEXT = "漫游设置必须是对象";
inline constexpr const char* PREFERENCE_TOO_LARGE_TEXT = "漫游设置超过允许大小";

enum class PreferenceNames {
  to_exchange,  // reads the stored names, writes the exchange names
  to_stored,    // reads the exchange names, writes the stored names
};

// A document with its field versions (or incoming clocks): leaf path (exchange form) to clock.
struct PreferenceDocuments {
  boost::json::value value;
  boost::json::value versions;
};

// True for one of the eight stored field names ("language", "appTheme", ..., "notesView"), compared exactly.
bool is_roaming_field_name(std::string_view name);

// Copies the eight known top-level members under their names of the other form; everything else is dropped. An
// input that is not an object gives {}.
boost::json::value map_preference_field_names(const boost::json::value& document, PreferenceNames direction);

// Every leaf (a value that is not an object with members) under its dotted path, in ascending byte order of paths.
std::map<std::string, boost::json::value> flatten_preference_leaves(const boost::json::value& document);

// Stores `value` at the dotted `path`, creating (or replacing non-objects by) {} on the way; null removes the leaf.
// A path of more segments than MAX_PREFERENCE_DEPTH is left alone: its leaf could never be stored.
void set_preference_leaf(boost::json::value& document, std::string_view path, boost::json::value value);

// The field clock of `path` in a versions document: a whole number that fits a signed 64-bit integer, else 0.
std::int64_t preference_field_clock(const boost::json::value& versions, std::string_view path);

// Applies the leaves of `incoming_value` whose clock in `incoming_clocks` is greater than the stored one; a clocked
// path that the incoming value lacks removes the stored leaf. All documents in the exchange form.
PreferenceDocuments apply_preference_change(const boost::json::value& stored_value,
                                            const boost::json::value& stored_versions,
                                            const boost::json::value& incoming_value,
                                            const boost::json::value& incoming_clocks);

// Merges a pulled document leaf by leaf: the larger clock wins, the remote side wins equal clocks, and a leaf that
// has no clock on either side is taken from the remote side when it has one. All documents in the exchange form.
PreferenceDocuments merge_preference_documents(const boost::json::value& local_value,
                                               const boost::json::value& local_versions,
                                               const boost::json::value& remote_value,
                                               const boost::json::value& remote_clocks);

// True for an empty path, an empty segment, or a segment with a byte other than A-Z, a-z, 0-9 and "_".
bool is_invalid_clock_path(std::string_view path);

// The largest clock of a versions document; none when it holds none or is not an object.
std::optional<std::int64_t> max_field_clock(const boost::json::value& versions);

// The document unchanged when it is an object no deeper than MAX_PREFERENCE_DEPTH whose compact JSON is at most
// MAX_PREFERENCE_DOCUMENT_BYTES; else `Other` "漫游设置必须是对象" or "漫游设置超过允许大小".
LibraryResult<boost::json::value> check_preference_document(const boost::json::value& document);

// Compact JSON with the members of every object in ascending byte order of their names, so equal documents give
// equal texts. The value must be no deeper than MAX_PREFERENCE_DEPTH (checked documents and parsed texts are).
std::string preference_json_text(const boost::json::value& document);

// True when objects and arrays nest deeper than `limit` (counted as the strict parser counts; a scalar is 0 deep).
// Walks without recursion, so any value can be asked.
bool json_nesting_exceeds(const boost::json::value& value, std::size_t limit);

}  // namespace brelm
