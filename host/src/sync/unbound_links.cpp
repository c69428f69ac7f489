// The watch over unbound books: the library, the account's bindings and its catalogue summed up in a few counts, kept
// per library and account for the life of the process; a pass links (in one write transaction) only when they moved.
#include "sync/unbound_links.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "sync/remote_change_dispatch.hpp"

namespace brelm {
namespace {

// What a change that could link a book moves: a book in or out of the library, a binding of the account made or
// dropped, and the account's catalogue, which only a pull (or a first sync) changes, moving the account's cursor.
// Each is one look-up or a walk of one index, so a pass that finds them as the last one left costs some milliseconds
// at 100,000 books. The time the account was last signed out of moves when it signs in again: what the library went
// through meanwhile (a file replaced, a copy removed and restored) may leave every count as it was.
struct LibraryLook {
  std::int64_t books = 0, bound = 0, cursor = -1;
  std::string signed_out_at;
  bool operator==(const LibraryLook&) const = default;
};

LibraryResult<LibraryLook> look(LibraryDatabase& db, const std::string& account) {
  return db.query_row(
      "SELECT (SELECT count(*) FROM publication), (SELECT count(local_publication_id) FROM "
      "reader_publication_binding WHERE account_id = ?1), (SELECT coalesce(max(cursor), -1) FROM reader_sync_cursor "
      "WHERE account_id = ?1), (SELECT coalesce(max(updated_at), '') FROM reader_account_view "
      "WHERE owner_key = 'ACCOUNT:' || ?1)",
      [](const Row& r) { return LibraryLook{r.integer(0), r.integer(1), r.integer(2), r.text(3)}; }, account);
}

std::mutex looks_mutex;
std::map<std::pair<std::string, std::string>, LibraryLook> last_looks;

}  // namespace

LibraryResult<void> link_unbound_library(const AppState& state, const std::string& account) {
  auto db = open_connection(state);
  if (!db) return db.error();
  const auto key = std::make_pair(state.database_path.string(), account);
  auto before = look(*db, account);
  if (!before) return before.error();
  {
    std::lock_guard lock(looks_mutex);
    auto found = last_looks.find(key);
    if (found != last_looks.end() && found->second == *before) return {};
  }
  // The look is taken inside the linking transaction, after its links: the next pass compares with what this one
  // left, and a change committed meanwhile by another writer is one the next pass sees.
  LibraryLook after;
  auto linked = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    if (auto done = link_unbound_publications(tx, account); !done) return done.error();
    auto seen = look(tx.connection(), account);
    if (!seen) return seen.error();
    after = *seen;
    return {};
  });
  if (!linked) return linked.error();
  std::lock_guard lock(looks_mutex);
  last_looks[key] = after;
  return {};
}

}  // namespace brelm
