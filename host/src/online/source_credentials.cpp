// Source credential references and the write, read and delete of their entries.
#include "online/source_credentials.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include <boost/json/parse.hpp>

#include "config/app_config.hpp"
#include "core/json/json_text.hpp"
#include "online/source_errors.hpp"

namespace brelm {
namespace {

// Keeps source credentials as JSON text in a `CredentialStore`, under one service name and a
// reference such as "source:UUID:rev:UUID". Writing, reading and deleting all go through
// `open_entry` first, which refuses a malformed reference before the store is asked and then tests
// that the store can be opened. A write also sorts object members and limits the size of the text,
// so equal credentials give the same stored text whatever their member order.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts 32 bare hex digits, the hyphenated form of 36 characters, or that form in braces. Braces
// around bare digits fail, as only a text of 38 characters is unwrapped.
bool is_uuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 32) {
    for (char c : text) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // These positions split the text into groups of 8, 4, 4, 4 and 12 digits; a hyphen anywhere
    // else fails the hex test.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto colon = text.find(':');
    // Without a further colon the length is `npos`, which takes the rest of the text. Empty parts
    // are kept, so a doubled or trailing colon changes the count and fails the test for four
    // parts.
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return parts;
    text.remove_prefix(colon + 1);
  }
}

// A malformed reference counts as missing credentials, while a store that cannot be opened gets
// its own error, so callers can tell the two apart.
LibraryResult<void> open_entry(CredentialStore& store, std::string_view reference) {
  if (!is_valid_credential_ref(reference)) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  if (!store.can_open(online_import_credential_service(), reference)) {
    return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
  }
  return {};
}

}  // namespace

std::string online_import_credential_service() { return std::string(APP_IDENTIFIER) + ".online-import"; }

bool is_valid_credential_ref(std::string_view reference) {
  auto parts = split_colons(reference);
  return parts.size() == 4 && (parts[0] == "source" || parts[0] == "task") && is_uuid(parts[1]) &&
         parts[2] == "rev" && is_uuid(parts[3]);
}

LibraryResult<void> write_stored_credential(CredentialStore& store, std::string_view reference,
                                            const boost::json::value& credential) {
  if (credential.is_null()) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  // Members in byte order of their names: a sorted copy of every object.
  std::function<boost::json::value(const boost::json::value&)> sorted = [&](const boost::json::value& v) {
    if (v.is_array()) {
      boost::json::array out;
      // Array items keep their order, since it carries meaning; only the objects inside them are
      // sorted.
      for (const auto& item : v.get_array()) out.push_back(sorted(item));
      return boost::json::value(std::move(out));
    }
    if (!v.is_object()) return v;
    std::vector<std::pair<std::string, const boost::json::value*>> members;
    // The pointers refer into `v`, which outlives this call, so values are not copied before they
    // are sorted.
    for (const auto& m : v.get_object()) members.emplace_back(std::string(m.key()), &m.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    boost::json::object out;
    // A Boost.JSON object keeps the order of insertion, so filling it from the sorted list fixes
    // the order of the text.
    for (const auto& [key, value] : members) out[key] = sorted(*value);
    return boost::json::value(std::move(out));
  };
  const std::string text = to_json_text(sorted(credential));
  // The limit applies to the serialized text that would be stored, and is tested before the store
  // is touched.
  if (text.size() > MAX_SOURCE_CREDENTIAL_BYTES) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  if (auto opened = open_entry(store, reference); !opened) return opened.error();
  if (!store.store(online_import_credential_service(), reference, text)) {
    return source_error(ONLINE_SOURCE_CREDENTIAL_SAVE_FAILED);
  }
  return {};
}

LibraryResult<std::optional<boost::json::value>> read_stored_credential(CredentialStore& store,
                                                                        std::string_view reference) {
  if (auto opened = open_entry(store, reference); !opened) return opened.error();
  auto found = store.lookup(online_import_credential_service(), reference);
  if (found.failed) return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
  // No entry is a success with an empty optional, unlike a failed lookup or text that does not
  // parse, which are errors.
  if (!found.secret) return std::optional<boost::json::value>();
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(*found.secret, ec);
  if (ec) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);
  return std::optional<boost::json::value>(std::move(value));
}

LibraryResult<void> delete_stored_credential(CredentialStore& store, std::string_view reference) {
  if (auto opened = open_entry(store, reference); !opened) return opened.error();
  // Only `Removal::failed` is an error; any other result counts as deleted.
  if (store.remove(online_import_credential_service(), reference) == CredentialStore::Removal::failed) {
    return source_error(ONLINE_SOURCE_CREDENTIAL_DELETE_FAILED);
  }
  return {};
}

}  // namespace brelm
