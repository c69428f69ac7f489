// Progress save and read. The whole save is one "BEGIN IMMEDIATE" transaction, so the skip test, the upsert, the
// publication's times and the sync event see one state and two saves of one publication are serialised. A
// position's time is the time the reader reached its place: saving the same place again never moves it.
#include "db/reading_progress.hpp"

#include <algorithm>
#include <cmath>

#include "platform/clock.hpp"

namespace brelm {
namespace {

std::string change_time(const std::optional<std::string>& occurred_at) {
  if (occurred_at) {
    if (auto t = parse_rfc3339(*occurred_at)) return format_rfc3339_utc(*t);
  }
  return now_rfc3339_utc();
}

struct PublicationKind {
  std::string publication_type;
  std::string format;
};

LibraryResult<void> save_position(WriteTransaction& tx, const SaveProgressInput& input, double progression,
                                  const std::string& timestamp, const LocatorNormalizer& normalize,
                                  const SyncChangeHooks& hooks) {
  auto& db = tx.connection();
  auto kind = db.query_row("SELECT publication_type, format FROM publication WHERE id = ?1",
                           [](const Row& r) { return PublicationKind{r.text(0), r.text(1)}; }, input.publication_id);
  if (!kind) return kind.error();
  ProgressLocator locator = normalize(kind->publication_type, kind->format, input.locator_json, progression);
  if (locator.relocation_required) return LibraryError::other(PROGRESS_LOCATOR_RELOCATION_TEXT);

  auto stored = db.query_optional(
      "SELECT locator_json, progression FROM reading_progress WHERE publication_id = ?1",
      [](const Row& r) { return std::pair{r.text(0), r.real(1)}; }, input.publication_id);
  if (!stored) return stored.error();
  const bool same_place = *stored && (*stored)->first == locator.locator_json;
  if (same_place && std::abs((*stored)->second - progression) < 0.000000001) return {};

  // The same place with a recounted progression (a re-flow, a page count made later) is no new reading: its time
  // stays the time the reader reached it, which is what decides a sync conflict, and so does its device, and no
  // sync event is recorded for it. A progression counted on this device's screen then reaches the server with the
  // next capture of positions (once no conflict of the book is pending); another device's place is not sent back
  // for a count that differs only with the screen.
  if (same_place) {
    auto recounted = db.execute(
        "UPDATE reading_progress SET progression = ?2, revision = revision + 1 WHERE publication_id = ?1",
        input.publication_id, progression);
    if (!recounted) return recounted.error();
    return {};
  }
  auto device_id = read_sync_client_id(tx);
  if (!device_id) return device_id.error();
  auto upserted = db.execute(
      "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, revision, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 1, ?5) "
      "ON CONFLICT (publication_id) DO UPDATE SET device_id = excluded.device_id, "
      "locator_json = excluded.locator_json, progression = excluded.progression, "
      "revision = reading_progress.revision + 1, updated_at = excluded.updated_at",
      input.publication_id, *device_id, locator.locator_json, progression, timestamp);
  if (!upserted) return upserted.error();
  auto touched = db.execute("UPDATE publication SET last_opened_at = ?2, updated_at = ?2 WHERE id = ?1",
                            input.publication_id, timestamp);
  if (!touched) return touched.error();
  return hooks.publication_change(tx, input.publication_id, "reading_progress", input.publication_id, "upsert",
                                  locator.locator_json);
}

}  // namespace

LibraryResult<std::string> read_sync_client_id(WriteTransaction& tx) {
  return tx->query_row("SELECT client_id FROM reader_sync_client_state WHERE singleton_id = 1",
                       [](const Row& r) { return r.text(0); });
}

LibraryResult<std::optional<ReadingProgress>> get_reading_progress(const std::filesystem::path& database_path,
                                                                   std::string_view publication_id) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return db->query_optional(
      "SELECT publication_id, locator_json, progression, updated_at FROM reading_progress WHERE publication_id = ?1",
      [](const Row& r) { return ReadingProgress{r.text(0), r.text(1), r.real(2), r.text(3)}; }, publication_id);
}

LibraryResult<void> upsert_reading_progress(const std::filesystem::path& database_path, const SaveProgressInput& input,
                                            const std::optional<std::string>& occurred_at,
                                            const LocatorNormalizer& normalize, const SyncChangeHooks& hooks) {
  const std::string timestamp = change_time(occurred_at);
  const double progression = std::clamp(input.progression, 0.0, 1.0);
  // Checked on the text as sent, as a note's position is, before anything is opened.
  if (input.locator_json.size() > MAX_PROGRESS_LOCATOR_BYTES)
    return LibraryError::other(PROGRESS_LOCATOR_TOO_LONG_TEXT);
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) {
    return save_position(tx, input, progression, timestamp, normalize, hooks);
  });
}

LibraryResult<void> mark_publication_opened(const std::filesystem::path& database_path,
                                            std::string_view publication_id, const std::string& opened_at) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  // Never back in time: a position saved with a later time (another tab, a clock set back) keeps the book's place.
  auto marked = db->execute(
      "UPDATE publication SET last_opened_at = ?2 WHERE id = ?1 AND (last_opened_at IS NULL OR last_opened_at < ?2)",
      publication_id, opened_at);
  if (!marked) return marked.error();
  return {};
}

}  // namespace brelm
