// Shelf writes and the shelf list. Validation runs before the database is opened; each writer is one "BEGIN
// IMMEDIATE" transaction, so the sort-order read and the insert of two shelves made at once cannot interleave.
#include "db/shelves.hpp"

#include <algorithm>
#include <array>
#include <string>


#include "core/record_bounds.hpp"
#include "db/library_database.hpp"
#include "platform/clock.hpp"
#include "platform/text.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

// The only icon names that `validated_name` accepts; an icon missing here can be neither created
// nor set by an update.
constexpr std::array<std::string_view, 8> SHELF_ICONS = {"books",   "bookmark",  "heart",  "star",
                                                         "compass", "lightbulb", "folder", "sparkles"};
// Compared as plain text, so the case of the letters counts: "#5f8f7f" is refused although
// "#5F8F7F" is listed.
constexpr std::array<std::string_view, 6> SHELF_COLORS = {"#5F8F7F", "#D47763", "#6F87A6",
                                                          "#9A7EA8", "#B18A55", "#6F9B66"};


// The array length is deduced, so one function serves the lists of eight icons and six colours.
template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& allowed, std::string_view value) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The checks in the order the shelf dialog expects its messages; `publication_type` only when creating.
LibraryResult<std::string> validated_name(std::string_view name, const std::string_view* publication_type,
                                          std::string_view icon, std::string_view color) {
  // Trimming comes first, so a name made of spaces alone counts as empty and outer spaces use up
  // none of the permitted length.
  std::string trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return LibraryError::other(SHELF_NAME_EMPTY_TEXT);
  // A null pointer skips this check. `update_shelf_row` passes null because it has no type to set.
  if (publication_type && *publication_type != "ebook" && *publication_type != "comic")
    return LibraryError::other(SHELF_TYPE_INVALID_TEXT);
  // A bad icon and a bad colour share one message, so the caller cannot tell which of them was
  // refused.
  if (!is_one_of(SHELF_ICONS, icon) || !is_one_of(SHELF_COLORS, color))
    return LibraryError::other(SHELF_STYLE_INVALID_TEXT);
  // The dialog lets no longer name through; one sent past it is cut as another device's is.
  return bounded_text(trimmed, SHELF_NAME_CHARACTERS);
}

// Expects a shelf whose id, texts and times are already filled in; only the sort order is worked
// out here, inside the transaction.
LibraryResult<void> write_new_shelf(WriteTransaction& tx, const Shelf& shelf, const SyncChangeHooks& hooks) {
  auto& db = tx.connection();
  // Without a shelf of this type MAX is NULL, COALESCE makes it -1 and the first shelf gets 0.
  // With the orders 0, 1 and 4 the next one is 5, as gaps are not filled. Deleted shelves count
  // too, since the query does not filter them out.
  auto sort_order = db.query_row("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM shelf WHERE publication_type = ?1",
                                 [](const Row& r) { return r.integer(0); }, shelf.publication_type);
  if (!sort_order) return sort_order.error();
  // `sync_version` and `is_deleted` are not named here, so a new row relies on the defaults of the
  // table for both.
  auto inserted = db.execute(
      "INSERT INTO shelf (id, name, sort_order, created_at, updated_at, color, icon, publication_type) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      shelf.id, shelf.name, *sort_order, shelf.created_at, shelf.updated_at, shelf.color, shelf.icon,
      shelf.publication_type);
  if (!inserted) return inserted.error();
  auto account = active_account_id(db);
  if (!account) return account.error();
  // With an active account the hook takes over and its result is the result of the write. The
  // local metadata row below is written only without an account, so just one of the two paths
  // runs.
  if (*account) return hooks.shelf_change(tx, "shelf", shelf.id, "upsert", std::nullopt);
  auto metadata = db.execute(
      "INSERT INTO reader_entity_sync_metadata (entity_type, entity_id, entity_version, updated_at) "
      "VALUES ('shelf', ?1, 1, ?2)",
      shelf.id, shelf.created_at);
  if (!metadata) return metadata.error();
  return {};
}

LibraryResult<void> delete_live_shelf(WriteTransaction& tx, std::string_view shelf_id, const SyncChangeHooks& hooks) {
  auto& db = tx.connection();
  // Read before the memberships are ended, because the update below clears the very flag this
  // query selects by.
  auto members = db.query_rows("SELECT publication_id FROM publication_shelf WHERE shelf_id = ?1 AND is_deleted = 0",
                               [](const Row& r) { return r.text(0); }, shelf_id);
  if (!members) return members.error();
  const std::string now = now_rfc3339_utc();
  // The condition on `is_deleted` makes the row count tell a real deletion from a repeated one,
  // which the test below depends on.
  auto changed = db.execute(
      "UPDATE shelf SET is_deleted = 1, sync_version = sync_version + 1, updated_at = ?2 "
      "WHERE id = ?1 AND is_deleted = 0",
      shelf_id, now);
  if (!changed) return changed.error();
  // A deleted or unknown shelf: a second delete event would only repeat the first one, and an unknown id has
  // nothing to delete on any device.
  if (*changed == 0) return {};
  // Only live memberships are touched; those ended earlier keep their version and time. The shared
  // `now` gives the shelf and its memberships the same time of deletion.
  auto ended = db.execute(
      "UPDATE publication_shelf SET is_deleted = 1, sync_version = sync_version + 1, updated_at = ?2 "
      "WHERE shelf_id = ?1 AND is_deleted = 0",
      shelf_id, now);
  if (!ended) return ended.error();
  // The shelf's own deletion is reported first, then one deletion for each membership that was
  // live. A hook that fails ends the work with its error.
  if (auto r = hooks.shelf_change(tx, "shelf", shelf_id, "delete", std::nullopt); !r) return r.error();
  for (const auto& publication_id : *members) {
    // Must have the same form as `membership_entity_id` in the membership code, publication first:
    // "p1:s1".
    const std::string entity_id = publication_id + ":" + std::string(shelf_id);
    auto r = hooks.publication_change(tx, publication_id, "publication_shelf", entity_id, "delete", std::nullopt);
    if (!r) return r.error();
  }
  return {};
}

}  // namespace

LibraryResult<Shelf> insert_shelf(const std::filesystem::path& database_path, std::string_view name,
                                  std::string_view publication_type, std::string_view icon, std::string_view color,
                                  const SyncChangeHooks& hooks) {
  auto trimmed = validated_name(name, &publication_type, icon, color);
  if (!trimmed) return trimmed.error();
  Shelf shelf;
  // The id is made here and not by the database, so the row, the sync hook and the returned shelf
  // all carry the same one.
  shelf.id = new_uuid_v4();
  shelf.name = std::move(*trimmed);
  shelf.color = std::string(color);
  shelf.icon = std::string(icon);
  shelf.publication_type = std::string(publication_type);
  shelf.created_at = now_rfc3339_utc();
  // Copied instead of reading the clock again, so a new shelf has exactly equal creation and
  // update times.
  shelf.updated_at = shelf.created_at;
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  auto written = with_write_transaction(*db, [&](WriteTransaction& tx) { return write_new_shelf(tx, shelf, hooks); });
  // The shelf is handed back only after the transaction has succeeded. The returned record has no
  // sort order, so a caller that needs the position must list the shelves again.
  if (!written) return written.error();
  return shelf;
}

LibraryResult<void> update_shelf_row(const std::filesystem::path& database_path, std::string_view shelf_id,
                                     std::string_view name, std::string_view icon, std::string_view color,
                                     const SyncChangeHooks& hooks) {
  auto trimmed = validated_name(name, nullptr, icon, color);
  if (!trimmed) return trimmed.error();
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // Only a live shelf changes, and each change raises its version like every other synced row; recording an upsert
    // for a deleted shelf would bring it back on the other devices.
    auto changed = tx->execute(
        "UPDATE shelf SET name = ?2, icon = ?3, color = ?4, updated_at = ?5, sync_version = sync_version + 1 "
        "WHERE id = ?1 AND is_deleted = 0",
        shelf_id, *trimmed, icon, color, now_rfc3339_utc());
    if (!changed) return changed.error();
    // No row matched, so the call succeeds without an event. The old values are not compared:
    // saving a shelf with the same name, icon and colour still raises its version and reports an
    // upsert.
    if (*changed == 0) return {};
    return hooks.shelf_change(tx, "shelf", shelf_id, "upsert", std::nullopt);
  });
}

LibraryResult<void> soft_delete_shelf(const std::filesystem::path& database_path, std::string_view shelf_id,
                                      const SyncChangeHooks& hooks) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) { return delete_live_shelf(tx, shelf_id, hooks); });
}

namespace {

// Shared by the full listing and the paged one, so the two cannot drift apart in order or columns.
// The text has no closing semicolon because the paged query appends its LIMIT to it.
constexpr const char* SHELF_LISTING_SQL =
    "SELECT id, name, color, icon, publication_type, created_at, updated_at FROM shelf WHERE is_deleted = 0 "
    "ORDER BY publication_type, sort_order, created_at";

// Reads by position, so the column order of `SHELF_LISTING_SQL` and the field order of `Shelf`
// must match. A column added in the middle would shift every later text into the wrong field
// without a compile error.
Shelf shelf_of(const Row& r) {
  return Shelf{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6)};
}

}  // namespace

LibraryResult<std::vector<Shelf>> query_shelves(const std::filesystem::path& database_path) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return db->query_rows(SHELF_LISTING_SQL, shelf_of);
}

LibraryResult<std::vector<Shelf>> query_shelf_page(const std::filesystem::path& database_path, std::uint64_t offset,
                                                   std::uint64_t limit) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  // The listing's order follows its index, which keeps equal keys in one order from page to page.
  constexpr std::uint64_t MAX = std::uint64_t{INT64_MAX};
  // The values are capped before the cast because SQLite integers are signed. A limit of 2^64-1
  // would otherwise become -1, which SQLite reads as no limit at all. A limit of 10 with an offset
  // of 20 gives the 21st to the 30th shelf.
  return db->query_rows(std::string(SHELF_LISTING_SQL) + " LIMIT ?1 OFFSET ?2", shelf_of,
                        static_cast<std::int64_t>(std::min(limit, MAX)),
                        static_cast<std::int64_t>(std::min(offset, MAX)));
}

}  // namespace brelm
