// Deleting a publication: the history snapshot column by column, the cascades, the folder that is returned only when
// the asset went too, the checked folder removal, and the purge of reading data including pending reading-time
// events and conflicts that mention the publication.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db/publication_removal.hpp"
#include "db_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::exec;
using test::query_int;
using test::query_text;

// Starts each test on a migrated database. The deletion functions receive `root_.state` and not
// the test's connection, so what the test reads afterwards through its own connection is what they
// left in the database. The purge is different: it works inside a transaction the test opens.
class db_publication_removal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }
  test::DataRoot root_;
};

// The account, device and sequence are the same for all rows, so the event id tells them apart. A
// failed insert ends this helper but not the calling test.
void add_outbox(LibraryDatabase& db, const std::string& event_id, const std::string& type, const std::string& entity,
                const std::string& status) {
  ASSERT_TRUE(db.execute("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id,"
                         " device_sequence, entity_type, entity_id, operation, status, created_at)"
                         " VALUES (?1,'ACCOUNT','acc','dev',1,?2,?3,'upsert',?4,'t')",
                         event_id, type, entity, status));
}

// Adds a live note without an image. A test that needs a deleted note or one with an image sets
// that itself.
void add_note(LibraryDatabase& db, const std::string& id, const std::string& publication_id) {
  ASSERT_TRUE(db.execute("INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title,"
                         " annotation_kind, target_kind, locator_json, color, created_at, updated_at)"
                         " VALUES (?1,?2,'ebook','EPUB','T','note','text','{}','yellow','t','t')",
                         id, publication_id));
}

TEST_F(db_publication_removal, the_snapshot_keeps_identity_position_binding_and_live_shelves) {
  auto c = db();
  test::PublicationRow row{.id = "p1"};
  row.user_title = "Mine";
  // An empty override has to count as absent in the snapshot too: the history shows "Writer" next
  // to the overridden title "Mine".
  row.user_author = "";
  row.author = "Writer";
  row.source_file_name = "Book.epub";
  row.source_file_name_key = "book.epub";
  test::add_publication(c, row);
  // The fixture row has no fields for the fingerprint columns, so they are set after the insert.
  exec(c, "UPDATE publication SET content_fingerprint='fp', fingerprint_version=2 WHERE id='p1'");
  test::add_progress(c, "p1", 0.5, "2026-02-01T00:00:00+00:00");
  for (const char* s : {"s1", "s2", "s3"}) test::add_shelf(c, s);
  // The live memberships are expected by date as ["s2","s1"], which differs from id order. "s3"
  // has the earliest date but a deleted membership, so it must be missing.
  test::add_membership(c, "p1", "s2", "2026-01-02T00:00:00+00:00");
  test::add_membership(c, "p1", "s1", "2026-01-03T00:00:00+00:00");
  test::add_membership(c, "p1", "s3", "2026-01-01T00:00:00+00:00", true);
  test::add_active_account(c, "acc");
  // Both accounts have a binding for the book. The snapshot must take "cloud-a" from the active
  // account and ignore "cloud-o".
  test::add_active_account(c, "other", false);
  exec(c, "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id,"
          " created_at, updated_at) VALUES ('acc','cloud-a','p1','t','t'), ('other','cloud-o','p1','t','t')");
  exec(c, "INSERT INTO reader_cover_upload_task (account_id, cloud_publication_id, local_publication_id,"
          " cover_relative_path, updated_at) VALUES ('acc','cloud-a','p1','c.jpg','t'), ('other','cloud-o','p1','c','t')");
  add_note(c, "n1", "p1");

  auto folder = delete_publication(root_.state, "p1");
  ASSERT_TRUE(folder) << folder.error().detail();
  ASSERT_TRUE(folder->has_value());
  // The folder returned is the parent of the managed path, library/p1/source.epub, joined under
  // the data root. No such folder was created here: `delete_publication` names it without needing
  // it to exist.
  EXPECT_EQ(**folder, root_.state.data_root / "library" / "p1");

  // In SQL, joining text with a NULL gives NULL, so one missing column would spoil the whole line
  // and not just leave a gap in it.
  auto history = query_text(c, "SELECT title||'|'||author||'|'||fingerprint_version||'|'||account_id||'|'||"
                               "cloud_publication_id||'|'||progress_progression||'|'||progress_updated_at||'|'||"
                               "shelf_ids_json||'|'||source_file_name||'|'||source_file_name_key||'|'||"
                               "content_fingerprint FROM reader_deleted_publication_history");
  EXPECT_EQ(history, "Mine|Writer|2|acc|cloud-a|0.5|2026-02-01T00:00:00+00:00|[\"s2\",\"s1\"]|Book.epub|book.epub|fp");
  // These columns are checked for presence alone, and `deleted_at` for its shape: a date, a T, and
  // a +00:00 offset at the end.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_deleted_publication_history WHERE content_hash IS NOT NULL"
                         " AND progress_device_id IS NOT NULL AND progress_locator_json IS NOT NULL"
                         " AND progress_revision IS NOT NULL AND deleted_at LIKE '____-__-__T%+00:00'"),
            1);
  // Cascades: the row, its progress and memberships go; bindings of every account stay without a local id; cover
  // uploads of every account go; notes stay under the id for a later restore.
  EXPECT_EQ(query_int(c, "SELECT (SELECT count(*) FROM publication)+(SELECT count(*) FROM reading_progress)"
                         "+(SELECT count(*) FROM publication_shelf)+(SELECT count(*) FROM reader_cover_upload_task)"
                         "+(SELECT count(*) FROM asset)+(SELECT count(*) FROM reader_entity_ownership)"),
            0);
  // Two rows means that the inactive account's binding was released as well and that neither
  // binding was deleted.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_publication_binding WHERE local_publication_id IS NULL"), 2);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_note"), 1);
  // The deletion itself must put nothing in the sync queue.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_sync_outbox"), 0);
}

TEST_F(db_publication_removal, missing_names_keys_positions_and_accounts_give_their_fallbacks) {
  struct Case {
    std::optional<std::string> name, key;
    std::string expected;  // source_file_name|source_file_name_key
  };
  // Without a name, "  Shown Title. " is trimmed and gets the format's extension, and the key is
  // that name in lower case. A stored name is kept exactly, trailing space included, while the key
  // derived from it is trimmed and lower-cased. A stored key is taken as it is.
  const std::vector<Case> cases = {{std::nullopt, std::nullopt, "Shown Title.epub|shown title.epub"},
                                   {"Stored Name. .EPUB ", std::nullopt, "Stored Name. .EPUB |stored name. .epub"},
                                   {"A.epub", "kept-key", "A.epub|kept-key"}};
  auto c = db();
  test::add_active_account(c, "acc");  // signed in, but without a binding for these publications
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "f" + std::to_string(i);
    test::PublicationRow row{.id = id, .title = "  Shown Title. "};
    row.source_file_name = cases[i].name;
    row.source_file_name_key = cases[i].key;
    test::add_publication(c, row);
    ASSERT_TRUE(delete_publication(root_.state, id));
    // COALESCE returns the first value that is not NULL, so 'none' appears only if all six columns
    // are NULL. That includes `account_id`: an active account without a binding for the book is
    // not recorded.
    EXPECT_EQ(query_text(c, "SELECT source_file_name||'|'||source_file_name_key||'|'||shelf_ids_json||'|'||"
                            "COALESCE(account_id,progress_device_id,progress_locator_json,progress_progression,"
                            "progress_revision,progress_updated_at,'none')"
                            " FROM reader_deleted_publication_history WHERE publication_id='" + id + "'"),
              cases[i].expected + "|[]|none")
        << id;
  }
}

TEST_F(db_publication_removal, a_shared_asset_stays_and_no_folder_is_named) {
  auto c = db();
  test::add_publication(c, {.id = "a"});
  test::PublicationRow second{.id = "b"};
  // "asset-a" is the id that `add_publication` derived for the first book, so both books now point
  // at one stored file.
  second.asset_id = "asset-a";
  test::add_publication(c, second);
  auto first = delete_publication(root_.state, "a");
  ASSERT_TRUE(first);
  // The second book still uses the file, so no folder is returned. A caller that removes the
  // returned folder would otherwise delete a file that is still needed.
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM asset"), 1);
  auto last = delete_publication(root_.state, "b");
  ASSERT_TRUE(last);
  // With the last user gone, the asset row is deleted and its folder is returned.
  EXPECT_TRUE(last->has_value());
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM asset"), 0);

  // A second deletion of an id replaces its history row.
  test::add_publication(c, {.id = "a", .title = "Again"});
  ASSERT_TRUE(delete_publication(root_.state, "a"));
  // If the earlier history row had been kept, group_concat would return two titles joined by a
  // comma.
  EXPECT_EQ(query_text(c, "SELECT group_concat(title) FROM reader_deleted_publication_history WHERE publication_id='a'"),
            "Again");

  // An unknown id changes nothing.
  auto before = test::content_dump(c);
  // An unknown id is not an error. The content dump is compared as well, so a stray history row or
  // changed flag would be noticed.
  auto unknown = delete_publication(root_.state, "nope");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
  EXPECT_EQ(test::content_dump(c), before);
}

TEST_F(db_publication_removal, the_folder_goes_only_when_it_lies_inside_the_library_and_is_no_link) {
  namespace fs = std::filesystem;
  const fs::path library = root_.state.data_root / "library";
  fs::create_directories(library / "hash1");
  test::write_file(library / "hash1" / "source.epub", "x");
  auto c = db();
  test::add_publication(c, {.id = "p", .managed_relative_path = "library/hash1/source.epub"});
  // This call combines both steps: it deletes the rows and then removes the folder that was named,
  // here one that really exists with a file in it.
  ASSERT_TRUE(remove_publication_from_library(root_.state, "p"));
  EXPECT_FALSE(fs::exists(library / "hash1"));

  test::TempDir outside("outside");
  fs::create_directories(outside.path() / "keep");
  test::write_file(outside.path() / "keep" / "f", "y");
  fs::create_symlink(outside.path() / "keep", library / "linked");
  // The refused folders are a link inside the library, the library itself, its parent, a folder
  // elsewhere, and a path through the link. The last one reads as the library by its text, but
  // following the link leads to the outside directory.
  const std::vector<fs::path> refused = {library / "linked", library, library / "..", outside.path() / "keep",
                                         library / "linked" / ".."};
  for (const auto& folder : refused) {
    auto removed = remove_publication_folder(root_.state, folder);
    // A refusal is a successful call that returns false, so callers must look at the value to
    // learn whether anything was removed.
    ASSERT_TRUE(removed) << folder;
    EXPECT_FALSE(*removed) << folder;
  }
  // The file behind the link must survive: removing through the link would have emptied a folder
  // outside the library.
  EXPECT_TRUE(fs::exists(outside.path() / "keep" / "f"));
  EXPECT_TRUE(fs::exists(root_.state.database_path));
  auto gone = remove_publication_folder(root_.state, library / "missing");
  // A folder that does not exist gives the same false as a refusal, so removal can be repeated
  // without an error.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST_F(db_publication_removal, the_purge_removes_reading_data_and_its_sync_rows_but_not_a_neighbours) {
  auto c = db();
  test::add_publication(c, {.id = "p1"});
  // "p1" is a prefix of "p10", so a match on the beginning of an id without its separator would
  // also take the neighbour's rows.
  test::add_publication(c, {.id = "p10"});
  test::add_progress(c, "p1", 0.3, "2026-01-01T00:00:00+00:00");
  test::add_progress(c, "p10", 0.3, "2026-01-01T00:00:00+00:00");
  add_note(c, "n1", "p1");
  add_note(c, "n2", "p1");
  // A note already marked as deleted still belongs to the book, so both it and its queued event
  // have to go.
  exec(c, "UPDATE reader_note SET is_deleted=1 WHERE id='n2'");
  add_note(c, "n10", "p10");
  add_outbox(c, "e1", "annotation", "n1", "PENDING");
  // The status makes no difference: an acknowledged event for a purged note is removed like a
  // pending one.
  add_outbox(c, "e2", "annotation", "n2", "ACK");
  add_outbox(c, "e3", "reading_progress", "p1", "PENDING");
  // Reading-time events carry the publication id as the part before the first colon. "p1:dev:..."
  // must go while "p10:dev:..." stays.
  add_outbox(c, "e4", "activity_component", "p1:dev:2026-01-01:0", "PENDING");
  add_outbox(c, "e5", "activity_component", "p10:dev:2026-01-01:0", "PENDING");
  add_outbox(c, "e6", "annotation", "n10", "PENDING");
  // This event concerns the publication itself and not its reading data, so it stays in the queue
  // although its id matches.
  add_outbox(c, "e7", "publication", "p1", "PENDING");
  // These rows link cloud note ids to local ones. Conflict c6 below names just "cn1", so it can be
  // tied to the book only through this binding, which the purge also deletes.
  exec(c, "INSERT INTO reader_entity_binding VALUES ('acc','ANNOTATION','cn1','n1','t','t'),"
          " ('acc','ANNOTATION','cn10','n10','t','t')");
  exec(c, "INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, updated_at)"
          " VALUES ('acc','annotation','n1','t'), ('acc','annotation','n10','t')");
  for (const char* id : {"p1", "p10"}) {
    exec(c, std::string("INSERT INTO reading_statistic (publication_id, publication_type, format, title,"
                        " first_read_at, last_read_at) VALUES ('") + id + "','ebook','EPUB','T','t','t');"
            "INSERT INTO reading_activity_day (publication_id, activity_date) VALUES ('" + id + "','2026-01-01');"
            "INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, updated_at)"
            " VALUES ('" + id + "','dev','2026-01-01','t');"
            "INSERT INTO reader_statistic_epoch (publication_id, updated_at) VALUES ('" + id + "','t');");
  }
  // c1 matches by entity id and c2 by the publication id inside its local JSON. c3 names the
  // different id "p%", and c4 is a shelf conflict that merely has the same id, so both stay.
  exec(c, "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind,"
          " local_json, remote_json, created_at) VALUES"
          " ('c1','acc','PROGRESS','p1','K',NULL,'{}','t'),"
          " ('c2','acc','PROGRESS','cloud-x','K','{\"publicationId\":\"p1\"}','{}','t'),"
          " ('c3','acc','ANNOTATION','n9','K','{\"publicationId\":\"p%\"}','{}','t'),"
          " ('c4','acc','SHELF','p1','K',NULL,'{}','t'),"
          // keyed by cloud ids: the book's own go, the neighbour's and another account's stay
          " ('c5','acc','PROGRESS','cloud-p1','K',NULL,'{}','t'),"
          " ('c6','acc','ANNOTATION','cn1','K',NULL,'{}','t'),"
          " ('c7','acc','PROGRESS','cloud-p10','K',NULL,'{}','t'),"
          " ('c8','other','PROGRESS','cloud-p1','K',NULL,'{}','t')");
  // These bindings turn cloud ids into local books for one account: c5 resolves to "p1" and goes,
  // and c7 resolves to "p10" and stays. c8 has the same cloud id as c5 but belongs to another
  // account, so it stays too.
  exec(c, "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id,"
          " created_at, updated_at) VALUES ('acc','cloud-p1','p1','t','t'), ('acc','cloud-p10','p10','t','t')");
  exec(c, "UPDATE publication SET last_opened_at = '2026-01-02T00:00:00Z'");

  {
    // The purge runs inside the caller's transaction and leaves the commit to it. Without the
    // commit below, none of the deletions would be kept.
    auto tx = c.begin_immediate();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(purge_publication_reading_data(*tx, "p1"));
    ASSERT_TRUE(tx->commit());
  }
  // e1 to e4 belonged to the purged book. e5 and e6 are the neighbour's, and e7 is the publication
  // event.
  EXPECT_EQ(query_text(c, "SELECT group_concat(event_id) FROM (SELECT event_id FROM reader_sync_outbox ORDER BY 1)"),
            "e5,e6,e7");
  EXPECT_EQ(query_text(c, "SELECT group_concat(id) FROM reader_note"), "n10");
  EXPECT_EQ(query_text(c, "SELECT group_concat(local_entity_id) FROM reader_entity_binding"), "n10");
  EXPECT_EQ(query_text(c, "SELECT group_concat(entity_id) FROM reader_account_entity_sync_metadata"), "n10");
  EXPECT_EQ(query_text(c, "SELECT group_concat(conflict_id) FROM (SELECT conflict_id FROM reader_sync_conflict"
                          " ORDER BY 1)"),
            "c3,c4,c7,c8");
  // Five tables leave "p10" once each. An emptied table would turn the whole text into NULL, and a
  // surviving "p1" would show up in it.
  EXPECT_EQ(query_text(c, "SELECT (SELECT group_concat(publication_id) FROM reading_progress)||"
                          "(SELECT group_concat(publication_id) FROM reading_statistic)||"
                          "(SELECT group_concat(publication_id) FROM reading_activity_day)||"
                          "(SELECT group_concat(publication_id) FROM reader_activity_local_component)||"
                          "(SELECT group_concat(publication_id) FROM reader_statistic_epoch)"),
            "p10p10p10p10p10");
  // The publication row itself remains after a purge. Its opening time is cleared, and the
  // neighbour keeps its own.
  EXPECT_EQ(query_text(c, "SELECT group_concat(id || ':' || COALESCE(last_opened_at, 'never')) FROM "
                          "(SELECT * FROM publication WHERE id IN ('p1', 'p10') ORDER BY id)"),
            "p1:never,p10:2026-01-02T00:00:00Z")
      << "a reset book no longer says when it was read";
}

TEST_F(db_publication_removal, a_comic_whose_pages_cannot_be_read_is_still_deleted) {
  auto c = db();
  test::add_publication(c, {.id = "c", .publication_type = "comic", .format = "DIR",
                            .managed_relative_path = "library/hc/manifest.json"});
  // The locator points to a page of the comic and the note already has an image, so the test can
  // tell whether a failed page lookup loses that image.
  exec(c, "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind,"
          " target_kind, locator_json, color, created_at, updated_at, image_relative_path) VALUES"
          " ('n1','c','comic','DIR','T','note','page','{\"pagePath\":\"comic:c:0\"}','yellow','t','t',"
          "'reader-notes/images/n1.png')");
  int asked = 0;
  NotePageSources broken;
  // Replaces the page lookup with one that counts its calls and then fails, standing for a package
  // that cannot be opened.
  broken.resolve_comic_page_file = [&](const AppState&, std::string_view) -> LibraryResult<std::filesystem::path> {
    ++asked;
    return LibraryError::invalid_archive("broken package");
  };
  auto folder = delete_publication(root_.state, "c", broken);
  ASSERT_TRUE(folder) << folder.error().detail();
  // Shows that the lookup was really tried once. Without this check the test would also pass if
  // the deletion had skipped it.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM publication"), 0);
  // The failed lookup must leave the note's earlier image path in place and not clear or replace
  // it.
  EXPECT_EQ(query_text(c, "SELECT image_relative_path FROM reader_note"), "reader-notes/images/n1.png");
}

TEST_F(db_publication_removal, a_failing_purge_statement_rolls_back_with_the_caller) {
  auto c = db();
  test::add_publication(c, {.id = "p1"});
  add_note(c, "n1", "p1");
  // The trigger fires once per deleted row, so the statistic row is needed for the purge to meet
  // the error at all.
  exec(c, "CREATE TRIGGER refuse BEFORE DELETE ON reading_statistic BEGIN SELECT RAISE(ABORT, 'refused'); END;"
          "INSERT INTO reading_statistic (publication_id, publication_type, format, title, first_read_at,"
          " last_read_at) VALUES ('p1','ebook','EPUB','T','t','t')");
  {
    // The transaction is not committed and ends with this block, so leaving the block undoes
    // whatever the purge had done before its failing statement.
    auto tx = c.begin_immediate();
    ASSERT_TRUE(tx);
    auto purged = purge_publication_reading_data(*tx, "p1");
    ASSERT_FALSE(purged);
    EXPECT_EQ(error_code(purged.error()), "LOCAL_DATABASE_ERROR");
  }
  // The note is still there after the rollback. The purge reports the error and relies on its
  // caller to drop the transaction.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_note"), 1);
}

}  // namespace
}  // namespace brelm
