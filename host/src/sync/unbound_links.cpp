// The watch over unbound books: the library, the account's bindings and its catalogue summed up in a few counts, kept
// per library and account for the life of the process; a pass links (in one write transaction) only when they moved.
#include "sync/unbound_links.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "sync/remote_change_dispatch.hpp"

namespace brelm {
namespace {

// What a change that could link a book moves: a book in or out of the library, a binding made or dropped, a catalogue
// row added, changed (its server sequence) or deleted.
struct LibraryLook {
  std::int64_t books = 0, bound = 0, catalogue_rows = 0, catalogue_seq = 0, catalogue_deleted = 0;
  bool operator==(const LibraryLook&) const = default;
};

LibraryResult<LibraryLook> look(LibraryDatabase& db, const std::string& account) {
  return db.query_row(
      "SELECT (SELECT count(*) FROM publication), (SELECT count(*) FROM reader_publication_binding "
      "WHERE account_id = ?1 AND local_publication_id IS NOT NULL), (SELECT count(*) FROM "
      "reader_cloud_publication_cache WHERE account_id = ?1), (SELECT coalesce(max(server_seq), 0) FROM "
      "reader_cloud_publication_cache WHERE account_id = ?1), (SELECT count(*) FROM reader_cloud_publication_cache "
      "WHERE account_id = ?1 AND deleted_at IS NOT NULL)",
      [](const Row& r) {
        return LibraryLook{r.integer(0), r.integer(1), r.integer(2), r.integer(3), r.integer(4)};
      },
      account);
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
