// The lookup layer of the apply side over one seeded library: binding and catalogue lookups, conflict and
// local-state lookups of the resolvers, applier rows and the local-side probes, each case one row of a table
// (lookup, its answer as text). The writers with effects of their own (binding upsert, supersession) follow.
#include <gtest/gtest.h>

#include <functional>

#include <boost/json.hpp>

#include "sync/applier_rows.hpp"
#include "sync/conflict_lookups.hpp"
#include "sync/entity_bindings.hpp"
#include "sync/publication_bindings.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/sync_conflicts.hpp"
#include "sync/sync_probes.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Runs the lookups that decide how a remote change meets local state and compares their answers as
// text. SetUp seeds one library whose publications, notes, outbox events and conflicts refer to
// each other by id, so one row often serves several cases. The shown overloads flatten a result
// into its value, none, or an error with its detail, which lets lookups of different types share
// one table. The database tests at the end write through the binding and conflict functions and
// read the tables back, while the snapshot comparisons and defaults work on parsed JSON alone.
template <class T>
std::string shown(const LibraryResult<std::optional<T>>& r) {
  if (!r) return "error:" + r.error().detail();
  if (!*r) return "none";
  if constexpr (std::is_same_v<T, bool>) {
    return **r ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return **r;
  } else {
    return std::to_string(**r);
  }
}
// A plain bool has no none, but a failed lookup still reads differently from false, so a broken
// query cannot pass for a negative answer.
std::string shown(const LibraryResult<bool>& r) {
  if (!r) return "error:" + r.error().detail();
  return *r ? "true" : "false";
}
// Serves checks that answer only by failing: is_conflict_superseded gives ok when the conflict
// still stands and the error SYNC_CONFLICT_STALE when a newer one has replaced it.
std::string shown(const LibraryResult<void>& r) { return r ? "ok" : "error:" + r.error().detail(); }

// Builds the part of a remote change that the lookups under test are given. The snapshot is JSON
// text, and malformed text throws from the parser, so a typing slip in a case stops the test at
// once.
RemoteChange change(std::string kind, std::string id, std::string snapshot, std::string operation = "UPSERT") {
  RemoteChange c;
  c.entity_type = std::move(kind);
  c.entity_id = std::move(id);
  c.operation = std::move(operation);
  c.snapshot = json::parse(snapshot);
  return c;
}

// GoogleTest builds a new fixture object and calls SetUp for each test, so a test may delete or
// rebind seeded rows without disturbing the next one. Changing a seeded row, however, can change
// the answer of several cases, because they share it.
class sync_lookups : public test::SyncStoreTest {
 protected:
  void SetUp() override {
    add_account("acc", true);
    add_account("old", false);
    for (const char* p : {"p1", "p2", "p3", "comic"}) add_publication(p);
    bind("acc", "c1", "p1");
    // p2 is bound only under the account other, so a lookup for acc must find nothing. A query
    // that forgot the account filter would return c2.
    bind("other", "c2", "p2");
    // A binding row can exist with no local publication. Lookups of the local id must read it as
    // none, and a remote change for c-unbound then has no local entity.
    exec("INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, "
         "created_at, updated_at) VALUES ('acc', 'c-unbound', NULL, 't', 't')");
    // h1, h2 and h4 share the cloud id c9 and the same deleted_at, so h4, with the latest progress
    // time, is the expected history row for c9. h2 covers a position without a time, and h3 a
    // history row without a cloud id.
    exec("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
         "account_id, cloud_publication_id, deleted_at, progress_locator_json, progress_progression, "
         "progress_updated_at) VALUES ('h1', 'ebook', 'EPUB', 'T', 'acc', 'c9', 't', '{\"at\":1}', 0.25, "
         "'2024-03-01T00:00:00+00:00'), ('h2', 'ebook', 'EPUB', 'T', 'acc', 'c9', 't', NULL, NULL, NULL), "
         "('h3', 'ebook', 'EPUB', 'T', 'acc', NULL, 't', NULL, NULL, NULL), ('h4', 'ebook', 'EPUB', 'T', 'acc', "
         "'c9', 't', NULL, NULL, '2024-05-01T00:00:00+00:00')");
    // The cloud id p3 equals the id of a local publication that has no binding, so
    // find_cloud_publication_id can only answer p3 through the catalogue. The row gone has
    // deleted_at set and must not count as live.
    exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
         "title, author, resource_sync_policy, cloud_file_state, updated_at, deleted_at, reading_history_reset_token) "
         "VALUES ('acc', 'p3', 'comic', 'CBZ', 'Live', '', 'BOOK_FILE', 'READY', 't', NULL, 'tok-1'), "
         "('acc', 'gone', 'ebook', 'EPUB', 'Gone', 'Ann', 'BOOK_FILE', 'READY', 't', 'x', NULL)");
    // The second volume goes in first, so the order 1, 2 expected later must come from the volume
    // index and not from the insert order.
    exec("INSERT INTO comic_volume (id, publication_id, title, volume_index, relative_path, page_count, "
         "created_at) VALUES ('v2', 'comic', 'V2', 2, 'b', 5, 't'), ('v1', 'comic', 'V1', 1, 'a', 10, 't')");
    // s1 is live and s-del deleted, each with its own name, color and icon. This lets the matching
    // test tell a difference in a field from a difference in the deletion state.
    exec("INSERT INTO shelf (id, name, sort_order, created_at, updated_at, color, icon, is_deleted) VALUES "
         "('s1', 'Read', 3, 't', 't', '#5F8F7F', 'books', 0), ('s-del', 'Old', 0, 't', 't', 'red', 'x', 1)");
    // p1 is on the shelf, p2 was taken off it and p3 has no row at all: a live, a deleted and an
    // absent membership.
    exec("INSERT INTO publication_shelf (publication_id, shelf_id, created_at, is_deleted) VALUES "
         "('p1', 's1', 't', 0), ('p2', 's1', 't', 1)");
    // n1 is bound to a different cloud id, cn1, while n2 is bound to its own id. Only the first
    // counts as bound elsewhere.
    exec("INSERT INTO reader_entity_binding (account_id, entity_type, cloud_entity_id, local_entity_id, "
         "created_at, updated_at) VALUES ('acc', 'SHELF', 'cs1', 's1', 't', 't'), ('acc', 'ANNOTATION', 'cn1', "
         "'n1', 't', 't'), ('acc', 'ANNOTATION', 'n2', 'n2', 't', 't')");
    add_note("n1", "p1", R"({"cfi":"/4"})");
    add_note("n2", "p1", R"({"cfi":"/6"})");
    add_note("n-bad", "p1", "not json");
    // Gives n1 a tag, a later time and the deleted mark, so the annotation snapshot has to carry
    // all three: the tag list, occurredAt and tombstone 1.
    exec("UPDATE reader_note SET is_deleted = 1, tags_json = '[\"a\"]', updated_at = '2024-02-02T00:00:00+00:00' "
         "WHERE id = 'n1'");
    exec("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES "
         "('p1', 'dev', '{\"at\":5}', 0.5, '2024-04-01T00:00:00+00:00'), ('p2', 'dev', 'oops', 1, 'x')");
    // Both events belong to p1 and share device_sequence and created_at, so the revision has to
    // decide which is the latest: 5 over 2.
    event("e-prog2", "reading_progress", "p1", "PENDING", 2);
    event("e-prog5", "reading_progress", "p1", "PENDING", 5);
    // Revision 3 equals the acknowledged revision seeded for n2 below, so this event is a clean
    // acknowledgement. The next one is also ACK but carries an error key, which is enough to make
    // it unclean.
    event("e-ack", "annotation", "n2", "ACK", 3);
    event("e-ack-err", "annotation", "n2", "ACK", 1, "SOME_KEY");
    event("e-rej", "publication_shelf", "p1:s1", "REJECTED", 1);
    event("e-pub", "publication", "p1", "PENDING", 1);
    event("e-pref", "preference", "reader", "PENDING", 1);
    // The entity id joins publication, device, date key and history epoch with colons. The remote
    // activity change dated 1970-01-01 with epoch 2 must arrive at exactly this text to find the
    // event.
    event("e-act", "activity_component", "p1:dev:LEGACY_UNDATED:2", "PENDING", 1);
    // The event is pending, but for the account old. Shelf s1 must therefore show nothing pending
    // for acc, both when asked directly and through the remote change for cs1.
    event("e-other", "shelf", "s1", "PENDING", 1, std::nullopt, "old");
    // n2 has its local revision 3 acknowledged and reads as clean. p1 stands at 2 with only 1
    // acknowledged, so it reads as not acknowledged even though it has an entity version, 7.
    exec("INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, entity_version, "
         "updated_at, local_revision, acknowledged_revision) VALUES ('acc', 'annotation', 'n2', 4, 't', 3, 3), "
         "('acc', 'publication', 'p1', 7, 't', 2, 1)");
    // The link can be asked from both ends: e-rej finds its recovery event e-prog5, and e-prog5 is
    // recognised as one.
    exec("INSERT INTO reader_sync_resolution_recovery (account_id, rejected_event_id, recovery_event_id, "
         "created_at) VALUES ('acc', 'e-rej', 'e-prog5', 't')");
    // The two p1 conflicts differ in sequence, 10 and 4, and in that only the second has an event.
    // Asked for an older conflict below 10, the answer is false: 10 is not below itself, and 4
    // does not count because of its event. Below 11 the first one qualifies.
    conflict("k-pub", "PUBLICATION", "p1", "PUSH_CONFLICT", "{}", 10, "PENDING", std::nullopt);
    conflict("k-pub-ev", "PUBLICATION", "p1", "PUSH_CONFLICT", "{}", 4, "PENDING", std::string("e-pub"));
    // Sequence and readerVersion point in opposite directions: k-pref3 has sequence 99 but version
    // 3, k-pref4 has sequence 1 but version 4. Only a comparison by version finds k-pref4 newer,
    // and it counts although it is already resolved.
    conflict("k-pref3", "PREFERENCE", "pref", "PUSH_CONFLICT", R"({"readerVersion":3})", 99, "PENDING",
             std::nullopt);
    conflict("k-pref4", "PREFERENCE", "pref", "PUSH_CONFLICT", R"({"readerVersion":4})", 1, "RESOLVED",
             std::nullopt);
    // Progress conflicts name the cloud id c1, not the local p1. The sequence is left NULL to show
    // that it stays absent and does not turn into 0.
    conflict("k-prog", "PROGRESS", "c1", "REMOTE_PROGRESS_CANDIDATE", "{}", std::nullopt, "PENDING",
             std::string("e-prog5"));
  }

  // The account comes last in the signature and is bound as ?7, so the placeholders are not in
  // column order. An absent error is stored as NULL, which is what tells a clean ACK from one with
  // a key.
  void event(const std::string& id, const std::string& type, const std::string& entity, const std::string& status,
             std::int64_t revision, const std::optional<std::string>& error = std::nullopt,
             const std::string& account = "acc") {
    auto c = db();
    auto added = c.execute(
        "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
        "entity_id, operation, status, last_error_key, created_at, local_revision) VALUES (?1, 'ACCOUNT', ?7, "
        "'dev', 1, ?2, ?3, 'upsert', ?4, ?5, 't', ?6)",
        id, type, entity, status, error, revision, account);
    ASSERT_TRUE(added) << added.error().detail();
  }
  // Inserts directly and not through record_sync_conflict, which would build the ids itself and
  // settle older pending rows. The seed needs an old and a new conflict of one entity side by side
  // in chosen states.
  void conflict(const std::string& id, const std::string& type, const std::string& entity, const std::string& kind,
                const std::string& remote, std::optional<std::int64_t> seq, const std::string& status,
                const std::optional<std::string>& event_id) {
    auto c = db();
    auto added = c.execute(
        "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
        "remote_json, server_seq, status, created_at, resolution_event_id) VALUES (?1, 'acc', ?2, ?3, ?4, ?5, ?6, "
        "?7, 't', ?8)",
        id, type, entity, kind, remote, seq, status, event_id);
    ASSERT_TRUE(added) << added.error().detail();
  }
};

// Each case calls one lookup on the shared seed. The pairs of similar cases matter most: one hits
// the row, the other differs in a single point such as account, kind, status or deletion, so a
// condition dropped from a query turns one of them wrong.
TEST_F(sync_lookups, each_lookup_answers_from_the_seeded_rows) {
  struct Case {
    const char* name;
    std::function<std::string(LibraryDatabase&)> run;
    std::string want;
  };
  // Writes an absent sequence as null, so it cannot be mistaken for a number: k-pub gives p1@10
  // and k-prog gives c1@null.
  auto pending_of = [](const LibraryResult<std::optional<PendingConflict>>& r) -> std::string {
    if (!r) return "error";
    if (!*r) return "none";
    return (*r)->entity_id + "@" + ((*r)->server_seq ? std::to_string(*(*r)->server_seq) : "null");
  };
  // Take care with the argument order when adding cases. query_binding_pair_exists is given the
  // local id first, query_uploaded_binding_exists the cloud id first; both are plain strings, so a
  // swap still compiles and just finds no row.
  const Case cases[] = {
      // bindings, history and catalogue
      {"binding cloud id", [](auto& c) { return shown(query_binding_cloud_id(c, "acc", "p1")); }, "c1"},
      {"binding of another account", [](auto& c) { return shown(query_binding_cloud_id(c, "acc", "p2")); }, "none"},
      {"any binding = binding", [](auto& c) { return shown(query_any_binding_cloud_id(c, "acc", "p1")); }, "c1"},
      {"history cloud id", [](auto& c) { return shown(query_history_cloud_id(c, "acc", "h1")); }, "c9"},
      {"history with NULL cloud id", [](auto& c) { return shown(query_history_cloud_id(c, "acc", "h3")); }, "none"},
      {"live catalogue id", [](auto& c) { return shown(query_live_cloud_publication_id(c, "acc", "p3")); }, "p3"},
      {"deleted catalogue id", [](auto& c) { return shown(query_live_cloud_publication_id(c, "acc", "gone")); },
       "none"},
      {"cloud id via the catalogue", [](auto& c) { return shown(find_cloud_publication_id(c, "acc", "p3")); }, "p3"},
      {"unbound row reads as no binding", [](auto& c) { return shown(find_bound_local_publication(c, "acc", "c-unbound")); },
       "none"},
      {"bound local id", [](auto& c) { return shown(find_bound_local_publication(c, "acc", "c1")); }, "p1"},
      {"reset token", [](auto& c) { return shown(query_reading_history_reset_token(c, "acc", "p3")); }, "tok-1"},
      {"NULL reset token", [](auto& c) { return shown(query_reading_history_reset_token(c, "acc", "gone")); }, "none"},
      {"entity binding by kind", [](auto& c) { return shown(find_bound_local_entity(c, "acc", "SHELF", "cs1")); },
       "s1"},
      {"entity binding of another kind", [](auto& c) { return shown(find_bound_local_entity(c, "acc", "ANNOTATION", "cs1")); },
       "none"},
      {"pair exists", [](auto& c) { return shown(query_binding_pair_exists(c, "acc", "p1", "c1")); }, "true"},
      {"uploaded pair, ids swapped", [](auto& c) { return shown(query_uploaded_binding_exists(c, "acc", "c1", "p1")); },
       "true"},
      {"pair for the view, other account", [](auto& c) { return shown(publication_binding_exists_for_view(c, "acc", "p2", "c2")); },
       "false"},
      {"pending publication event", [](auto& c) { return shown(query_pending_publication_event(c, "acc", "p1")); },
       "true"},
      {"membership event is no publication event", [](auto& c) { return shown(query_pending_publication_event(c, "acc", "p1:s1")); },
       "false"},
      {"pending push conflict", [](auto& c) { return shown(query_pending_publication_push_conflict(c, "acc", "p1")); },
       "true"},
      {"older conflict below 10", [](auto& c) { return shown(query_older_pending_publication_push_conflict(c, "acc", "p1", 10)); },
       "false"},
      {"older conflict below 11", [](auto& c) { return shown(query_older_pending_publication_push_conflict(c, "acc", "p1", 11)); },
       "true"},
      {"comic volumes by index",
       [](auto& c) {
         // Each entry pairs a volume index with its page count, so the seeded volumes give 1:10
         // and then 2:5.
         auto v = load_comic_volume_page_counts(c, "comic");
         std::string out;
         for (auto [i, n] : *v) out += std::to_string(i) + ":" + std::to_string(n) + " ";
         return out;
       },
       "1:10 2:5 "},
      {"no volumes", [](auto& c) { return std::to_string(load_comic_volume_page_counts(c, "p1")->size()); }, "0"},
      // conflicts
      {"pending conflict", [&](auto& c) { return pending_of(load_pending_conflict(c, "k-pub", "acc")); }, "p1@10"},
      {"pending conflict, other account", [&](auto& c) { return pending_of(load_pending_conflict(c, "k-pub", "old")); },
       "none"},
      {"publication conflict with an event", [&](auto& c) { return pending_of(load_pending_publication_conflict(c, "acc", "k-pub-ev")); },
       "none"},
      {"preference conflict seq", [&](auto& c) { return pending_of(load_pending_preference_conflict(c, "acc", "k-pref3")); },
       "pref@99"},
      {"resolved preference conflict", [&](auto& c) { return pending_of(load_pending_preference_conflict(c, "acc", "k-pref4")); },
       "none"},
      {"progress conflict keeps NULL seq", [&](auto& c) { return pending_of(load_pending_conflict(c, "k-prog", "acc")); },
       "c1@null"},
      {"pending with its event", [](auto& c) { return shown(is_conflict_pending_with_event(c, "acc", "k-prog", "e-prog5")); },
       "true"},
      {"newer by readerVersion, resolved too", [](auto& c) { return shown(has_newer_conflict(c, "acc", "k-pref3")); },
       "true"},
      {"newest preference", [](auto& c) { return shown(has_newer_conflict(c, "acc", "k-pref4")); }, "false"},
      {"newer by server seq", [](auto& c) { return shown(has_newer_conflict(c, "acc", "k-pub-ev")); }, "true"},
      {"superseded", [](auto& c) { return shown(is_conflict_superseded(c, "acc", "k-pref3")); },
       "error:SYNC_CONFLICT_STALE"},
      {"unknown conflict is not superseded", [](auto& c) { return shown(is_conflict_superseded(c, "acc", "nope")); }, "ok"},
      // outbox, metadata and recovery
      {"pending event", [](auto& c) { return shown(has_pending_event(c, "acc", "preference", "reader")); }, "true"},
      {"ACK is not pending", [](auto& c) { return shown(has_pending_event(c, "acc", "annotation", "n2")); }, "false"},
      {"other account's event", [](auto& c) { return shown(has_pending_event(c, "acc", "shelf", "s1")); }, "false"},
      {"latest pending progress", [](auto& c) { return shown(latest_pending_progress_event(c, "acc", "p1")); },
       "e-prog5"},
      {"progress entity of event", [](auto& c) { return shown(progress_entity_of_event(c, "acc", "e-prog2")); }, "p1"},
      {"progress entity of a note event", [](auto& c) { return shown(progress_entity_of_event(c, "acc", "e-ack")); },
       "none"},
      {"clean acknowledgement", [](auto& c) { return shown(is_event_acknowledged_clean(c, "acc", "e-ack")); }, "true"},
      {"acknowledged with a key", [](auto& c) { return shown(is_event_acknowledged_clean(c, "acc", "e-ack-err")); },
       "false"},
      {"ACK without metadata", [](auto& c) { return shown(is_event_acknowledged_clean(c, "acc", "e-rej")); }, "false"},
      {"publication acknowledged", [](auto& c) { return shown(is_publication_acknowledged(c, "acc", "p1")); }, "false"},
      {"publication version", [](auto& c) { return shown(load_publication_entity_version(c, "acc", "p1")); }, "7"},
      {"entity state",
       [](auto& c) {
         // The result holds an optional, hence the two steps to reach the state. With local and
         // acknowledged revision both 3, the text is 4 clean.
         auto s = load_entity_sync_state(c, "acc", "annotation", "n2");
         return std::to_string((*s)->entity_version) + ((*s)->acknowledged ? " clean" : " dirty");
       },
       "4 clean"},
      {"recovery of a rejection", [](auto& c) { return shown(find_recovery_event(c, "acc", "e-rej")); }, "e-prog5"},
      {"is a recovery event", [](auto& c) { return shown(is_recovery_event(c, "acc", "e-prog5")); }, "true"},
      // local state
      {"note time", [](auto& c) { return shown(load_note_updated_at(c, "n1")); }, "2024-02-02T00:00:00+00:00"},
      {"note deleted", [](auto& c) { return shown(is_note_deleted(c, "n1")); }, "true"},
      {"missing shelf counts as deleted", [](auto& c) { return shown(is_shelf_deleted(c, "nope")); }, "true"},
      {"missing shelf has no state", [](auto& c) { return load_shelf_state(c, "nope")->has_value() ? "row" : "none"; },
       "none"},
      {"missing membership counts as deleted", [](auto& c) { return shown(is_membership_deleted(c, "p3", "s1")); },
       "true"},
      {"live membership", [](auto& c) { return shown(is_membership_deleted(c, "p1", "s1")); }, "false"},
      {"live position time", [](auto& c) { return shown(load_local_progress_time(c, "p1", "acc")); },
       "2024-04-01T00:00:00+00:00"},
      {"history position time", [](auto& c) { return shown(load_local_progress_time(c, "h1", "acc")); },
       "2024-03-01T00:00:00+00:00"},
      {"history without a time", [](auto& c) { return shown(load_local_progress_time(c, "h2", "acc")); }, "none"},
      {"history locator", [](auto& c) { return shown(load_local_progress_locator(c, "h1", "acc")); }, R"({"at":1})"},
      {"latest history of the cloud id", [](auto& c) { return shown(find_history_publication_for_cloud(c, "acc", "c9")); },
       "h4"},
      {"live snapshot of the bound cloud id", [](auto& c) { return shown(load_local_progress_snapshot(c, "acc", "p1", "c1")); },
       R"({"locator":{"at":5},"progression":0.5,"occurredAt":"2024-04-01T00:00:00+00:00"})"},
      {"live position bound elsewhere", [](auto& c) { return shown(load_local_progress_snapshot(c, "acc", "p1", "c9")); },
       "none"},
      {"history snapshot", [](auto& c) { return shown(load_local_progress_snapshot(c, "acc", "h1", "c9")); },
       R"({"locator":{"at":1},"progression":0.25,"occurredAt":"2024-03-01T00:00:00+00:00"})"},
      // applier rows
      {"publication type", [](auto& c) { return *load_publication_type(c, "p1"); }, "ebook"},
      {"missing publication type fails", [](auto& c) { return load_publication_type(c, "nope") ? "row" : "error"; },
       "error"},
      {"annotation snapshot", [](auto& c) { return shown(load_local_annotation_snapshot(c, "n1", "acc")); },
       R"({"locator":{"cfi":"/4"},"excerpt":"","body":"","tags":["a"],"color":"yellow","attachmentBlobId":null,)"
       R"("tombstone":1,"occurredAt":"2024-02-02T00:00:00+00:00"})"},
      {"annotation snapshot of a broken locator", [](auto& c) { return load_local_annotation_snapshot(c, "n-bad", "acc") ? "row" : "error"; },
       "error"},
      {"description of a row with an empty author",
       [](auto& c) {
         // The closing bar makes an empty author visible: the stored row gives Live|| at the end,
         // so the empty text is kept and no substitute is put in.
         auto d = *load_cloud_publication_description(c, "acc", "p3");
         return d.publication_type + "|" + d.format + "|" + d.title + "|" + d.author + "|";
       },
       "comic|CBZ|Live||"},
      {"default description",
       [](auto& c) {
         // An id the catalogue does not know is no error here. It yields the type ebook and the
         // format EPUB with empty title and author, unlike load_publication_type, which fails for
         // an unknown publication.
         auto d = *load_cloud_publication_description(c, "acc", "nope");
         return d.publication_type + "|" + d.format + "|" + d.title + "|" + d.author;
       },
       "ebook|EPUB||"},
      {"note bound to another cloud id", [](auto& c) { return shown(is_annotation_bound_elsewhere(c, "acc", "n1")); },
       "true"},
      {"note bound to its own id", [](auto& c) { return shown(is_annotation_bound_elsewhere(c, "acc", "n2")); }, "false"},
      {"pending progress or conflict", [](auto& c) { return shown(has_pending_progress_change_or_conflict(c, "acc", "p3", "c1")); },
       "true"},
      {"nothing pending for progress", [](auto& c) { return shown(has_pending_progress_change_or_conflict(c, "acc", "p3", "c3")); },
       "false"},
      {"pending preference", [](auto& c) { return shown(has_pending_preference_change(c, "acc")); }, "true"},
      {"active account not switched", [](auto& c) { return shown(is_account_switched(c, "acc")); }, "false"},
      {"inactive account switched", [](auto& c) { return shown(is_account_switched(c, "old")); }, "true"},
      {"inactive account not active", [](auto& c) { return shown(is_account_still_active(c, "old")); }, "false"},
  };
  auto c = db();
  // A mismatch does not stop the loop, so one run reports the name of every failing case. The
  // cases share a connection and a seed, so a lookup added here must not write.
  for (const auto& k : cases) EXPECT_EQ(k.run(c), k.want) << k.name;
}

// With a cached but inactive account the answer is true, as the case for old shows. With no cached
// account at all there is none to have switched to, so the answer must be false.
TEST_F(sync_lookups, account_switching_is_never_reported_without_a_cached_account) {
  exec("DELETE FROM reader_account_cache");
  auto c = db();
  EXPECT_EQ(shown(is_account_switched(c, "acc")), "false");
}

// A remote change names cloud ids, while the outbox names local ones. local_entity_of_change
// translates the first into the second, and has_pending_local_change then depends on that entity:
// for PROGRESS c1 it is reading_progress p1, whose events e-prog2 and e-prog5 are pending.
TEST_F(sync_lookups, pending_local_changes_are_found_through_the_bindings_of_each_kind) {
  struct Case {
    RemoteChange change;
    std::string want;
  };
  // A relation needs both ids, and both must be bound. An activity with a blank device has no
  // local entity, and a historyEpoch of 1.5 is not a whole number, so it counts as 0. A preference
  // change maps to the one entity reader whatever its id, and an unknown kind such as BOOKMARK
  // maps to nothing.
  const Case cases[] = {
      {change("PROGRESS", "c1", "{}"), "reading_progress p1 true"},
      {change("PUBLICATION", "c1", "{}"), "publication p1 true"},
      {change("PUBLICATION", "c-unbound", "{}"), "none false"},
      {change("SHELF", "cs1", "{}"), "shelf s1 false"},
      {change("ANNOTATION", "n2", "{}"), "annotation n2 false"},
      {change("RELATION", "c1:cs1", R"({"cloudPublicationId":"c1","shelfId":"cs1"})"), "publication_shelf p1:s1 false"},
      {change("RELATION", "x", R"({"cloudPublicationId":"c1"})"), "none false"},
      {change("RELATION", "x", R"({"cloudPublicationId":"c-unbound","shelfId":"cs1"})"), "none false"},
      {change("ACTIVITY", "x",
              R"({"cloudPublicationId":"c1","deviceId":"dev","activityDate":"1970-01-01","historyEpoch":2})"),
       "activity_component p1:dev:LEGACY_UNDATED:2 true"},
      {change("ACTIVITY", "x",
              R"({"cloudPublicationId":"c1","deviceId":"dev","activityDate":"2024-01-01","historyEpoch":1.5})"),
       "activity_component p1:dev:2024-01-01:0 false"},
      {change("ACTIVITY", "x", R"({"cloudPublicationId":"c1","deviceId":"  ","activityDate":"2024-01-01"})"),
       "none false"},
      {change("PREFERENCE", "anything", "{}"), "preference reader true"},
      {change("BOOKMARK", "c1", "{}"), "none false"},
  };
  auto c = db();
  for (const auto& k : cases) {
    auto key = local_entity_of_change(c, "acc", k.change);
    ASSERT_TRUE(key) << k.change.entity_type;
    // A change without a local entity is still a valid question: the call must succeed and answer
    // false, not fail.
    auto pending = has_pending_local_change(c, "acc", k.change);
    ASSERT_TRUE(pending);
    const std::string got = (*key ? (*key)->entity_type + " " + (*key)->entity_id : std::string("none")) + " " +
                            (*pending ? "true" : "false");
    EXPECT_EQ(got, k.want) << k.change.entity_type << " " << k.change.entity_id;
  }
}

// A match means that applying the remote change would bring nothing new to the local row. The
// deletion state has to agree first: a DELETE matches s-del although the names differ, and an
// UPSERT with its name, color and icon does not.
TEST_F(sync_lookups, shelf_and_membership_states_match_remote_changes) {
  struct Case {
    std::string local_id;
    RemoteChange change;
    std::string want;
  };
  // A missing or blank color still matches s1, but a missing name does not, and the sort order 3.0
  // is not taken for 3. An absent row never matches a DELETE, neither shelf nope nor membership
  // p3:s1, although is_shelf_deleted and is_membership_deleted count absent rows as deleted. A
  // membership id without its colon is an error and not a mismatch.
  const Case cases[] = {
      {"s1", change("SHELF", "cs1", R"({"name":"Read","sortOrder":3})"), "true"},
      {"s1", change("SHELF", "cs1", R"({"name":"Read","sortOrder":3,"color":" ","icon":"books"})"), "true"},
      {"s1", change("SHELF", "cs1", R"({"name":"Read","sortOrder":3.0})"), "false"},
      {"s1", change("SHELF", "cs1", R"({"sortOrder":3})"), "false"},
      {"s1", change("SHELF", "cs1", R"({"name":"Read","sortOrder":3,"tombstone":true})"), "false"},
      {"s-del", change("SHELF", "x", R"({"name":"Else"})", "DELETE"), "true"},
      {"s-del", change("SHELF", "x", R"({"name":"Old","color":"red","icon":"x"})"), "false"},
      {"nope", change("SHELF", "x", "{}", "DELETE"), "false"},
      {"p1:s1", change("RELATION", "x", "{}"), "true"},
      {"p2:s1", change("RELATION", "x", "{}", "DELETE"), "true"},
      {"p3:s1", change("RELATION", "x", "{}", "DELETE"), "false"},
      {"p1s1", change("RELATION", "x", "{}"), "error:SYNC_RELATION_INVALID"},
  };
  auto c = db();
  for (const auto& k : cases) {
    // One function serves both kinds. The kind of the change decides how the local id is read: as
    // a shelf id for SHELF, as publication and shelf joined by a colon for RELATION.
    EXPECT_EQ(shown(local_shelf_state_matches(c, k.local_id, k.change)), k.want) << k.local_id;
  }
}

TEST(sync_probes, publication_snapshots_match_on_hash_and_the_descriptive_fields) {
  // The object is left open on purpose. Each extra starts with a comma and the lambda adds the
  // closing brace, so an empty extra also gives valid JSON.
  const std::string base =
      R"({"contentHash":"h","publicationType":"BOOK","format":"EPUB","title":"T","author":"","userTitle":null,)"
      R"("sourceFileName":"t.epub","sourceFileNameKey":"t.epub","contentFingerprint":null,"sizeBytes":10)";
  auto snapshot = [&](const std::string& extra) { return json::parse(base + extra + "}"); };
  struct Case {
    std::string local_extra, remote_extra;
    bool match;
  };
  // A tombstone or a history reset on one side prevents a match. Null equals an absent field, but
  // an empty text does not, and 2 equals 2.0. coverSource and cloudFileState are not compared, so
  // they may differ freely.
  const Case cases[] = {
      {"", "", true},
      {"", R"(,"tombstone":true)", false},
      {R"(,"resetReadingHistory":true)", "", false},
      {"", R"(,"userAuthor":null,"fingerprintVersion":null)", true},
      {"", R"(,"userAuthor":"")", false},
      {R"(,"fingerprintVersion":2)", R"(,"fingerprintVersion":2.0)", true},
      {R"(,"coverSource":"EMBEDDED")", R"(,"cloudFileState":"READY")", true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(publication_snapshots_match(snapshot(k.local_extra), snapshot(k.remote_extra)), k.match)
        << k.local_extra << " / " << k.remote_extra;
  }
  // Equal hashes are not enough if they are empty: two snapshots without a usable content hash
  // must not be taken for the same file.
  EXPECT_FALSE(publication_snapshots_match(json::parse(R"({"contentHash":""})"), json::parse(R"({"contentHash":""})")));
  EXPECT_FALSE(publication_snapshots_match(json::parse("{}"), json::parse("{}")));
}

// Local wins only if its own time is usable and the remote time is earlier or absent. Equal times
// go to the remote side, so the comparison is strict.
TEST(sync_remote_snapshot, local_is_newer_only_against_an_earlier_or_missing_remote_time) {
  struct Case {
    std::optional<std::string> local;
    std::string snapshot;
    bool newer;
  };
  // The first two rows place a time without a zone eight hours ahead of UTC: 10:00:00 equals
  // 02:00:00Z and is one second later than 01:59:59Z. A remote time of 0 counts as absent.
  // 1714521600000 is 2024-05-01T00:00:00Z in milliseconds and goes before occurredAt, so the times
  // are equal. An unreadable metadataOccurredAt gives way to readerUpdatedAt. A local time that is
  // unreadable, absent or 1970 never wins.
  const Case cases[] = {
      {std::string("2024-05-01 10:00:00"), R"({"occurredAt":"2024-05-01T02:00:00Z"})", false},
      {std::string("2024-05-01 10:00:00"), R"({"occurredAt":"2024-05-01T01:59:59Z"})", true},
      {std::string("2024-05-01T00:00:00Z"), "{}", true},
      {std::string("2024-05-01T00:00:00Z"), R"({"occurredAt":0})", true},
      {std::string("2024-05-01T00:00:00Z"), R"({"metadataOccurredAt":1714521600000,"occurredAt":"2020-01-01T00:00:00Z"})",
       false},
      {std::string("2024-05-01T00:00:00Z"), R"({"metadataOccurredAt":"junk","readerUpdatedAt":"2024-06-01T00:00:00Z"})",
       false},
      {std::string("not a time"), "{}", false},
      {std::nullopt, "{}", false},
      {std::string("1970-01-01T00:00:00Z"), "{}", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_local_newer_than_remote(k.local, json::parse(k.snapshot)), k.newer)
        << k.local.value_or("<none>") << " vs " << k.snapshot;
  }
  // The first day of 1970 stands for an activity without a date and gets a key of its own. An
  // empty date is passed through and not turned into that key.
  EXPECT_EQ(activity_date_key("1970-01-01"), "LEGACY_UNDATED");
  EXPECT_EQ(activity_date_key(""), "");
}

TEST(sync_applier_rows, defaults_and_the_local_progress_side) {
  // Holds an empty text, a blank text and a real value; targetType is left out. The first two and
  // the absent field must all fall back to the default, and only tablet is kept.
  const json::value snapshot = json::parse(R"({"annotationType":"","color":"   ","deviceId":"tablet"})");
  EXPECT_EQ(snapshot_text_or(snapshot, "annotationType", DEFAULT_ANNOTATION_KIND), "note");
  EXPECT_EQ(snapshot_text_or(snapshot, "color", DEFAULT_NOTE_COLOR), "yellow");
  EXPECT_EQ(snapshot_text_or(snapshot, "targetType", DEFAULT_TARGET_KIND), "text");
  EXPECT_EQ(snapshot_text_or(snapshot, "deviceId", DEFAULT_PROGRESS_DEVICE), "tablet");
  EXPECT_EQ(snapshot_text_or(json::parse("{}"), "deviceId", DEFAULT_PROGRESS_DEVICE), "remote");
  // Blankness is tested on the trimmed text, but the value comes back with its spaces. A text of
  // spaces alone counts as no time.
  EXPECT_EQ(remote_annotation_occurred_at(json::parse(R"({"occurredAt":" 2024 "})")), std::string(" 2024 "));
  EXPECT_FALSE(remote_annotation_occurred_at(json::parse(R"({"occurredAt":" "})")));

  // A locator that is not JSON becomes null here, whereas an annotation snapshot fails on one.
  // Boost.JSON writes 0.5 as 5E-1, while load_local_progress_snapshot yields 0.5, so the two forms
  // cannot be compared as text.
  EXPECT_EQ(json::serialize(local_progress_snapshot({"not json", 0.5, "t"})),
            R"({"locator":null,"progression":5E-1,"occurredAt":"t"})");
  // JSON has no way to write NaN, so the progression must become null before it is serialized.
  EXPECT_EQ(json::serialize(local_progress_snapshot({R"({"a":1})", std::nan(""), "t"})),
            R"({"locator":{"a":1},"progression":null,"occurredAt":"t"})");
}

TEST_F(sync_lookups, binding_a_publication_elsewhere_leaves_the_old_row_unbound_with_a_fresh_time) {
  auto c = db();
  // asset-p1 is the asset that add_publication made for p1, so the identity agrees with the seeded
  // row.
  LocalPublicationIdentity p1{"p1", std::string("asset-p1"), std::nullopt, std::nullopt};
  ASSERT_TRUE(upsert_publication_binding(c, "acc", p1, "c-new"));
  // The local id is NULL after the move, and joining NULL to text would make the whole result
  // NULL, hence the COALESCE. The comparison yields 1 because the seeded time t has been replaced.
  EXPECT_EQ(text("SELECT COALESCE(local_publication_id, '-') || ' ' || (updated_at <> 't') FROM "
                 "reader_publication_binding WHERE account_id = 'acc' AND cloud_publication_id = 'c1'"),
            "- 1");
  EXPECT_EQ(shown(find_cloud_publication_id(c, "acc", "p1")), "c-new");
  // Binding the same pair again keeps its creation time and file resolution.
  exec("UPDATE reader_publication_binding SET created_at = 'first', file_resolution = 'CLOUD_PENDING' WHERE "
       "cloud_publication_id = 'c-new'");
  ASSERT_TRUE(upsert_publication_binding(c, "acc", p1, "c-new"));
  EXPECT_EQ(text("SELECT created_at || ' ' || file_resolution FROM reader_publication_binding WHERE "
                 "cloud_publication_id = 'c-new'"),
            "first CLOUD_PENDING");
}

// Unlike the seed, these conflicts go through the real writer, so each call may change the rows
// before it. None has a resolution event, which leaves them open to being settled.
TEST_F(sync_lookups, a_newer_recording_settles_older_pending_conflicts_without_an_event) {
  auto c = db();
  auto record = [&](std::int64_t seq) {
    ASSERT_TRUE(record_sync_conflict(c, "acc", "PROGRESS", "c5", "REMOTE_PROGRESS_CANDIDATE",
                                     ConflictInput{seq, std::nullopt, json::object{}}));
  };
  record(40);
  record(55);
  // This one arrives late. It must not settle 55, which is newer, and it is stored as PENDING
  // itself, because recording settles only rows older than the new one. Only 40 was settled, by
  // 55.
  record(30);
  // The subquery sorts the rows before they are joined, so the text runs by sequence and not by
  // the order of recording.
  EXPECT_EQ(text("SELECT group_concat(server_seq || status, ' ') FROM (SELECT * FROM reader_sync_conflict WHERE "
                 "entity_id = 'c5' ORDER BY server_seq)"),
            "30PENDING 40RESOLVED 55PENDING");
}

}  // namespace
}  // namespace brelm
