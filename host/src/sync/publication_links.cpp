// Linking a publication that enters the library to the signed-in account's cloud publication of the same book.
#include <boost/json.hpp>

#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "sync/first_sync_appliers.hpp"
#include "sync/outbox_events.hpp"
#include "sync/outbox_rebasing.hpp"
#include "sync/publication_bindings.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/publication_records.hpp"
#include "sync/remote_change_dispatch.hpp"
#include "sync/statistics_rebuild.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {
namespace {

LocalPublicationIdentity identity_of(const LocalPublicationRecord& local) {
  return LocalPublicationIdentity{local.id, local.content_hash, local.content_fingerprint, local.fingerprint_version};
}

// The book becomes the cloud publication it was before, with the file it holds now, and tells the account so
// (unless that cloud copy is gone).
LibraryResult<void> bind_again_and_announce(LibraryDatabase& db, std::string_view account,
                                            std::string_view publication_id, const std::string& cloud_id) {
  if (auto restored = restore_publication_binding(db, account, publication_id, cloud_id); !restored)
    return restored.error();
  auto gone = db.query_optional(
      "SELECT 1 FROM reader_cloud_publication_cache WHERE account_id = ?1 AND cloud_publication_id = ?2 "
      "AND deleted_at IS NOT NULL",
      [](const Row&) { return true; }, account, cloud_id);
  if (!gone) return gone.error();
  if (*gone) return {};
  auto recorded = enqueue_outbox_event(db, account, "publication", publication_id, "upsert", std::nullopt);
  if (!recorded) return recorded.error();
  return {};
}

LibraryResult<bool> restore_earlier_binding(LibraryDatabase& db, std::string_view account,
                                            std::string_view publication_id) {
  auto earlier = db.query_optional(
      "SELECT cloud_publication_id FROM reader_deleted_publication_history WHERE publication_id = ?1 "
      "AND account_id = ?2 AND cloud_publication_id IS NOT NULL",
      [](const Row& r) { return r.text(0); }, publication_id, account);
  if (!earlier) return earlier.error();
  if (!*earlier) return false;
  if (auto bound = bind_again_and_announce(db, account, publication_id, **earlier); !bound) return bound.error();
  return true;
}

// Books whose file the user replaced, keeping them as the same book, while the account was signed out (over the
// copy in the library, or over a copy removed meanwhile, whose binding the restore gave back): the binding still
// names the content the account knew. Each is bound again with its file and announced, as the decision does while
// the account is signed in.
LibraryResult<void> announce_books_changed_while_signed_out(LibraryDatabase& db, std::string_view account) {
  auto changed = db.query_rows(
      "SELECT p.id, b.cloud_publication_id FROM reader_publication_binding b JOIN publication p "
      "ON p.id = b.local_publication_id JOIN asset a ON a.id = p.source_asset_id JOIN reader_account_view v "
      "ON v.owner_key = 'ACCOUNT:' || b.account_id WHERE b.account_id = ?1 "
      "AND (b.content_hash IS NOT a.content_hash OR b.content_fingerprint IS NOT p.content_fingerprint) "
      "AND julianday(p.updated_at) >= julianday(v.updated_at) ORDER BY p.id",
      [](const Row& r) { return std::pair<std::string, std::string>{r.text(0), r.text(1)}; }, account);
  if (!changed) return changed.error();
  for (const auto& [id, cloud] : *changed)
    if (auto bound = bind_again_and_announce(db, account, id, cloud); !bound) return bound.error();
  return {};
}

// A book already bound keeps its binding, which takes the identity of the file it holds now: the change that
// replaced the file has been recorded by then.
LibraryResult<void> follow_current_file(LibraryDatabase& db, std::string_view account, std::string_view publication_id,
                                        const std::string& cloud_id) {
  auto local = load_local_publication_identity(db, publication_id);
  if (!local) return local.error();
  if (!*local) return {};
  return upsert_publication_binding(db, account, **local, cloud_id);
}

// An unbound cloud publication of the same file name key whose content is the same as the local file's.
LibraryResult<std::optional<std::string>> unbound_same_file(LibraryDatabase& db, std::string_view account,
                                                            const LocalPublicationRecord& local) {
  if (local.source_file_name_key.empty()) return std::optional<std::string>{};
  return db.query_optional(
      "SELECT b.cloud_publication_id FROM reader_publication_binding b JOIN reader_cloud_publication_cache c "
      "ON c.account_id = b.account_id AND c.cloud_publication_id = b.cloud_publication_id WHERE b.account_id = ?1 "
      "AND b.local_publication_id IS NULL AND c.deleted_at IS NULL AND c.source_file_name_key = ?2 "
      "AND ((?3 IS NOT NULL AND ?3 <> '' AND c.content_hash = ?3) OR (?4 = 'comic' AND c.publication_type = 'comic' "
      "AND ?5 IS NOT NULL AND ?5 <> '' AND c.content_fingerprint = ?5 AND c.fingerprint_version = ?6)) "
      "ORDER BY b.updated_at DESC LIMIT 1",
      [](const Row& r) { return r.text(0); }, account, local.source_file_name_key, local.content_hash,
      local.publication_type, local.content_fingerprint, local.fingerprint_version);
}

LibraryResult<std::optional<std::string>> matching_cloud_publication(LibraryDatabase& db, std::string_view account,
                                                                     const LocalPublicationRecord& local) {
  auto clouds = load_cloud_publication(db, account, true);
  if (!clouds) return clouds.error();
  for (const auto& cloud : *clouds)
    if (is_confirmed_publication_match(local, cloud)) return std::optional<std::string>(cloud.id);
  return std::optional<std::string>{};
}

LibraryResult<void> cancel_needless_downloads(LibraryDatabase& db, std::string_view account, const std::string& cloud) {
  auto cancelled = db.execute(
      "UPDATE reader_transfer_task SET state = 'CANCELLED', updated_at = ?3 WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2 AND direction = 'DOWNLOAD' AND state IN ('PENDING', 'RUNNING', 'PAUSED')",
      account, cloud, now_rfc3339_utc());
  if (!cancelled) return cancelled.error();
  return {};
}

// The adoption of an existing cloud publication C by the local publication: parked remote changes and needless
// downloads of C are settled and what was kept under C's id moves to the book.
LibraryResult<void> adopt_cloud_publication(LibraryDatabase& db, std::string_view account,
                                            const LocalPublicationRecord& local, const std::string& cloud) {
  if (auto merged = merge_publication_statistics(db, local.id, apply_merged_activity); !merged) return merged.error();
  if (auto cancelled = cancel_needless_downloads(db, account, cloud); !cancelled) return cancelled.error();
  if (auto deferred = apply_deferred_staged_changes(db, account, cloud); !deferred) return deferred.error();
  return move_publication_local_data(db, account, cloud, local.id);
}

// The account's live catalogue row of the cloud publication, or none.
LibraryResult<std::optional<CloudPublicationRecord>> live_cloud_publication(LibraryDatabase& db,
                                                                            std::string_view account,
                                                                            std::string_view cloud_id) {
  auto clouds = load_cloud_publication(db, account, false);
  if (!clouds) return clouds.error();
  for (auto& cloud : *clouds)
    if (cloud.id == cloud_id) return std::optional<CloudPublicationRecord>(std::move(cloud));
  return std::optional<CloudPublicationRecord>{};
}

// The user's "same book": the publication takes the named cloud publication's place whatever its content. Nothing
// is announced here: the decision's own write of the reading-history flag, right after, records the publication's
// change; a second upsert here would be pushed on a base the first has already moved. The account keeps naming the
// file the cloud holds until the current file's upload completes (the card offers that upload, as for any book not
// yet in the cloud), so every device can download what the record names at every moment.
LibraryResult<void> bind_named_cloud_publication(LibraryDatabase& db, std::string_view account,
                                                 const LocalPublicationRecord& local,
                                                 const CloudPublicationRecord& cloud) {
  if (auto bound = rebind_cloud_publication(db, account, identity_of(local), cloud.id); !bound) return bound.error();
  return adopt_cloud_publication(db, account, local, cloud.id);
}

// A live cloud publication of the same file name key whose content differs from the local file's: a second cloud
// publication under that name would make every later import of the name ambiguous.
bool has_same_named_other_content(const LocalPublicationRecord& local,
                                  const std::vector<CloudPublicationRecord>& clouds) {
  if (local.source_file_name_key.empty()) return false;
  for (const auto& cloud : clouds)
    if (cloud.source_file_name_key == local.source_file_name_key && !is_confirmed_publication_match(local, cloud))
      return true;
  return false;
}

// After the earlier binding and an existing binding are ruled out: the unbound copy of the same file, the first
// match with the same content, else a new cloud id announced.
LibraryResult<void> match_or_announce(LibraryDatabase& db, std::string_view account,
                                      const LocalPublicationRecord& local) {
  auto same_file = unbound_same_file(db, account, local);
  if (!same_file) return same_file.error();
  if (*same_file) {
    if (auto bound = upsert_publication_binding(db, account, identity_of(local), **same_file); !bound)
      return bound.error();
    if (auto merged = merge_publication_statistics(db, local.id, apply_merged_activity); !merged)
      return merged.error();
    return move_publication_local_data(db, account, **same_file, local.id);
  }

  auto matched = matching_cloud_publication(db, account, local);
  if (!matched) return matched.error();
  const std::string cloud = matched->value_or(new_uuid_v4());
  if (auto bound = upsert_publication_binding(db, account, identity_of(local), cloud); !bound) return bound.error();
  if (!*matched) {
    auto announced = rebase_outbox_event(db, account, "publication", local.id, "upsert", local.snapshot, 0, 0);
    if (!announced) return announced.error();
    return {};
  }
  return adopt_cloud_publication(db, account, local, cloud);
}

const LocalPublicationRecord* find_local(const std::vector<LocalPublicationRecord>& locals, std::string_view id) {
  for (const auto& candidate : locals)
    if (candidate.id == id) return &candidate;
  return nullptr;
}

LibraryResult<void> link_for_account(LibraryDatabase& db, std::string_view account, std::string_view publication_id,
                                     const std::optional<std::string>& same_book_cloud_id) {
  if (same_book_cloud_id) {
    auto cloud = live_cloud_publication(db, account, *same_book_cloud_id);
    if (!cloud) return cloud.error();
    if (*cloud) {
      auto locals = load_local_publication(db);
      if (!locals) return locals.error();
      if (const auto* local = find_local(*locals, publication_id))
        return bind_named_cloud_publication(db, account, *local, **cloud);
      return {};
    }
  }
  auto restored = restore_earlier_binding(db, account, publication_id);
  if (!restored) return restored.error();
  if (*restored) return {};
  auto linked = query_any_binding_cloud_id(db, account, publication_id);
  if (!linked) return linked.error();
  if (*linked) return follow_current_file(db, account, publication_id, **linked);

  auto locals = load_local_publication(db);
  if (!locals) return locals.error();
  const LocalPublicationRecord* local = find_local(*locals, publication_id);
  if (!local) return {};
  return match_or_announce(db, account, *local);
}

}  // namespace

LibraryResult<void> link_imported_publication(WriteTransaction& tx, std::string_view publication_id,
                                              const std::optional<std::string>& same_book_cloud_id) {
  auto& db = tx.connection();
  auto account = active_account_id(db);
  if (!account) return account.error();
  if (!*account) return {};
  return link_for_account(db, **account, publication_id, same_book_cloud_id);
}

LibraryResult<void> link_unbound_publications(WriteTransaction& tx, std::string_view account_id) {
  auto& db = tx.connection();
  // A pass that outlived its account (signed out or switched meanwhile) links nothing for it.
  auto active = active_account_id(db);
  if (!active) return active.error();
  if (!*active || **active != account_id) return {};
  if (auto announced = announce_books_changed_while_signed_out(db, account_id); !announced) return announced.error();
  // Asked on every pass: one indexed look-up while every publication is bound, the library loaded only when not.
  auto unbound = db.query_rows(
      "SELECT p.id FROM publication p WHERE NOT EXISTS (SELECT 1 FROM reader_publication_binding b "
      "WHERE b.account_id = ?1 AND b.local_publication_id = p.id) ORDER BY p.created_at, p.id",
      [](const Row& r) { return r.text(0); }, account_id);
  if (!unbound) return unbound.error();
  if (unbound->empty()) return {};
  auto locals = load_local_publication(db);
  if (!locals) return locals.error();
  auto clouds = load_cloud_publication(db, account_id, false);
  if (!clouds) return clouds.error();
  for (const auto& id : *unbound) {
    auto restored = restore_earlier_binding(db, account_id, id);
    if (!restored) return restored.error();
    if (*restored) continue;
    const LocalPublicationRecord* local = find_local(*locals, id);
    if (!local || has_same_named_other_content(*local, *clouds)) continue;
    if (auto linked = match_or_announce(db, account_id, *local); !linked) return linked.error();
  }
  return {};
}

LibraryResult<void> move_publication_local_data(LibraryDatabase& db, std::string_view account_id,
                                                std::string_view cloud_id, std::string_view local_id) {
  auto moved = db.execute("UPDATE reader_note SET publication_id = ?2 WHERE publication_id = ?1", cloud_id, local_id);
  if (!moved) return moved.error();
  if (cloud_id != local_id) {
    for (const char* sql : {"DELETE FROM reader_activity_local_component WHERE publication_id = ?1",
                            "DELETE FROM reader_statistic_epoch WHERE publication_id = ?1",
                            "DELETE FROM reading_activity_day WHERE publication_id = ?1",
                            "DELETE FROM reading_statistic WHERE publication_id = ?1"})
      if (auto dropped = db.execute(sql, cloud_id); !dropped) return dropped.error();
  }
  auto components = db.query_row(
      "SELECT EXISTS (SELECT 1 FROM reader_activity_local_component WHERE publication_id = ?1)",
      [](const Row& r) { return r.integer(0) != 0; }, local_id);
  if (!components) return components.error();
  if (!*components) return {};
  return rebuild_reading_statistic(db, account_id, local_id, cloud_id);
}

}  // namespace brelm
