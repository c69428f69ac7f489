// The roaming preference store: one preference document per owner in `reader_roaming_preference`, read, saved one
// field at a time with its field clocks, and initialised once from the values the web interface kept in its local
// storage. A save made while an account is active is handed to the account's outbox in the same transaction.
// Each operation opens its own connection and works inside one "BEGIN IMMEDIATE" transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;
class WriteTransaction;

inline constexpr const char* LOCAL_OWNER_KEY = "LOCAL";
inline constexpr const char* ACCOUNT_OWNER_PREFIX = "ACCOUNT:";

inline constexpr const char* PREFERENCE_NOT_ROAMING_TEXT = "该设置不允许漫游";
inline constexpr const char* LOCAL_PREFERENCE_INVALID = "LOCAL_PREFERENCE_INVALID";
inline constexpr const char* OPERATION_TIME_INVALID = "OPERATION_TIME_INVALID";
inline constexpr const char* PREFERENCE_CACHE_CORRUPT_TEXT = "漫游设置缓存已损坏";

struct PreferenceOwner {
  std::string owner_key;                  // "LOCAL" or "ACCOUNT:" + account id
  std::optional<std::string> account_id;  // the active account, none for "LOCAL"
};

// Whose document is current: the active account of `reader_account_cache`, or local reading.
LibraryResult<PreferenceOwner> load_preference_owner(WriteTransaction& tx);

// The current owner's document as stored (stored field names), {} when the owner has none. Creates nothing.
LibraryResult<boost::json::value> read_roaming_preferences(const AppState& state);

// Saves one field (a stored field name) with the clocks of its leaves: {"": t} for the whole field, {"a.b": t} for
// a leaf inside it. Leaves whose clock is not newer than the stored one stay; an unchanged document writes nothing.
LibraryResult<void> save_roaming_preferences(const AppState& state, std::string_view field,
                                             const boost::json::value& value,
                                             const boost::json::value& field_clocks);

// The owner's stored document when there is one (the values are then ignored); otherwise stores `values` as they
// are and returns them.
LibraryResult<boost::json::value> import_local_preferences(const AppState& state, const boost::json::value& values);

// The RFC 3339 UTC text of a field clock read as milliseconds since 1970, or none when that instant has no
// calendar date-time (years beyond +-262,143).
std::optional<std::string> field_clock_time_text(std::int64_t millis);

}  // namespace brelm
