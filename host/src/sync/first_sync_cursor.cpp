// Preparing the cursor row for a bootstrap (see first_sync_cursor.hpp). Each call is one write transaction on a
// connection of its own.
#include "sync/first_sync_cursor.hpp"

#include "db/library_database.hpp"
#include "platform/crypto.hpp"

namespace brelm {

LibraryResult<std::string> begin_bootstrap(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  std::string id;
  // The look-up and the write share one transaction, so no other writer can store a different id
  // between them.
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto stored = tx->query_optional("SELECT bootstrap_id FROM reader_sync_cursor WHERE account_id = ?1",
                                     [](const Row& r) { return r.optional_text(0); }, account_id);
    if (!stored) return stored.error();
    // The outer optional is empty without a row, the inner one when the column is NULL; both cases
    // lead to a new id.
    if (*stored && **stored) {
      id = std::move(***stored);
      return {};
    }
    id = new_uuid_v4();
    // On an existing row only the id changes: a cursor of 500 stays 500, and the zeros apply to a
    // new row alone.
    auto written = tx->execute(
        "INSERT INTO reader_sync_cursor (account_id, cursor, bootstrap_id, bootstrap_version) VALUES (?1, 0, ?2, 0) "
        "ON CONFLICT (account_id) DO UPDATE SET bootstrap_id = excluded.bootstrap_id",
        account_id, id);
    if (!written) return written.error();
    return {};
  });
  if (!done) return done.error();
  return id;
}

LibraryResult<std::string> reset_sync_cursor(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  const std::string id = new_uuid_v4();
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // Here the existing row is wound back as well: cursor 500 with bootstrap_version 1 becomes 0
    // and 0. Staged rows and the runtime row are not touched.
    auto written = tx->execute(
        "INSERT INTO reader_sync_cursor (account_id, cursor, bootstrap_id, bootstrap_version) VALUES (?1, 0, ?2, 0) "
        "ON CONFLICT (account_id) DO UPDATE SET cursor = 0, bootstrap_id = excluded.bootstrap_id, "
        "bootstrap_version = 0, last_success_at = NULL",
        account_id, id);
    if (!written) return written.error();
    return {};
  });
  if (!done) return done.error();
  return id;
}

}  // namespace brelm
