#include "sync/sync_hooks.hpp"

namespace brelm {

LibraryResult<std::optional<std::string>> active_account_id(LibraryDatabase& db) {
  return db.query_optional("SELECT account_id FROM reader_account_cache WHERE is_active = 1 LIMIT 1",
                           [](const Row& r) { return r.text(0); });
}

// With an account signed in these hand the change to the account's outbox; the outbox itself belongs to the sync
// store, which fills these in. Until then an active account cannot exist (nothing signs in), so reading it is all.
LibraryResult<void> record_publication_change(WriteTransaction& tx, std::string_view, std::string_view,
                                              std::string_view, std::string_view, const std::optional<std::string>&) {
  auto account = active_account_id(tx.connection());
  if (!account) return account.error();
  return {};
}

LibraryResult<void> record_shelf_change(WriteTransaction& tx, std::string_view, std::string_view, std::string_view,
                                        const std::optional<std::string>&) {
  auto account = active_account_id(tx.connection());
  if (!account) return account.error();
  return {};
}

LibraryResult<void> record_preference_change(WriteTransaction&, std::string_view, std::string_view) { return {}; }

LibraryResult<void> link_imported_publication(WriteTransaction& tx, std::string_view) {
  auto account = active_account_id(tx.connection());
  if (!account) return account.error();
  return {};
}

}  // namespace brelm
