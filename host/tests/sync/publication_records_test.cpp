// Publication records from the cloud catalogue and the library: listing order and filters, the fallbacks of
// file name and key, the two snapshots byte for byte, refusal of values of another storage type, and the
// same-publication rule.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "sync/publication_lookups.hpp"
#include "sync/publication_records.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// The fixture writes rows with plain SQL and reads them back through load_cloud_publication and
// load_local_publication, which turn them into records with typed fields and a JSON snapshot. The
// tests compare both sides, since a fallback may show in a field while the snapshot keeps null.
// The last test needs no database: it hands records built by hand to is_same_publication.
class sync_publication_records : public test::SyncStoreTest {
 protected:
  // The extra columns and values are appended as raw SQL, so each text has to start with a comma
  // and both must name the same number of items.
  void catalogue(const std::string& account, const std::string& id, std::int64_t seq, bool deleted,
                 const std::string& extra_columns = "", const std::string& extra_values = "") {
    exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
         "title, author, resource_sync_policy, cloud_file_state, server_seq, updated_at, deleted_at" +
         extra_columns + ") VALUES ('" + account + "', '" + id + "', 'ebook', 'EPUB', 'T-" + id +
         "', 'A', 'BOOK_FILE', 'READY', " + std::to_string(seq) + ", 't', " + (deleted ? "'gone'" : "NULL") +
         extra_values + ")");
  }
  // A failed load is reported as a test failure and gives an empty list, so the caller's
  // comparison still runs.
  std::vector<std::string> cloud_ids(bool include_deleted) {
    auto c = db();
    auto list = load_cloud_publication(c, "acc", include_deleted);
    EXPECT_TRUE(list) << list.error().detail();
    std::vector<std::string> ids;
    if (list)
      for (const auto& r : *list) ids.push_back(r.id);
    return ids;
  }
  // Loads the whole listing and picks one record from it. An unknown id adds a failure and yields
  // an empty record.
  LocalPublicationRecord local(const std::string& id) {
    auto c = db();
    auto list = load_local_publication(c);
    EXPECT_TRUE(list) << list.error().detail();
    for (auto& r : *list)
      if (r.id == id) return r;
    ADD_FAILURE() << "no record " << id;
    return {};
  }
};

TEST_F(sync_publication_records, the_catalogue_lists_live_rows_first_by_descending_sequence) {
  catalogue("acc", "c7", 7, false);
  catalogue("acc", "c12", 12, false);
  // This row has the highest sequence but is deleted, so it has to come last with deleted rows
  // included and be absent without them. Sorting by sequence alone would put it first.
  catalogue("acc", "c99", 99, true);
  catalogue("other", "x1", 50, false);
  EXPECT_EQ(cloud_ids(false), (std::vector<std::string>{"c12", "c7"}));
  EXPECT_EQ(cloud_ids(true), (std::vector<std::string>{"c12", "c7", "c99"}));

  auto c = db();
  auto list = load_cloud_publication(c, "acc", true);
  ASSERT_TRUE(list);
  const auto& gone = list->back();
  // The missing file name is an empty string in the record but null in the snapshot below, so the
  // two forms are not interchangeable.
  EXPECT_EQ(gone.source_file_name, "");
  EXPECT_FALSE(gone.fingerprint_version);
  EXPECT_EQ(publication_snapshot_text(gone),
            R"({"author":"A","cloudFileState":"READY","contentFingerprint":null,"contentHash":null,)"
            R"("fingerprintVersion":null,"publicationType":"ebook","resourceSyncPolicy":"BOOK_FILE",)"
            R"("sourceFileName":null,"sourceFileNameKey":null,"title":"T-c99","tombstone":true})");
}

TEST_F(sync_publication_records, local_records_carry_the_push_payload_with_its_fallbacks) {
  struct Case {
    std::string id, type, format, title, user_title;
    std::optional<std::string> name, key;
    std::string cover;
    std::string want_name, want_key, want_policy, want_type, want_title;
  };
  // Case a builds its file name from the trimmed title and the lower-case format: "  Dune  " and
  // EPUB give Dune.epub. Case b keeps its stored name, while the key loses the trailing dots and
  // spaces. Case c uses the stored title, not the user title, for the name, and its stored key
  // wins over a derived one. Case d shows that the policy follows the format: a comic stored as
  // EPUB is still BOOK_FILE.
  const Case cases[] = {
      {"a", "ebook", "EPUB", "  Dune  ", "", std::nullopt, std::nullopt, "UNKNOWN", "Dune.epub", "Dune.epub",
       "BOOK_FILE", "BOOK", "  Dune  "},
      {"b", "ebook", "EPUB", "X", "", std::string("Notes. . "), std::nullopt, "EMBEDDED", "Notes. . ", "Notes",
       "BOOK_FILE", "BOOK", "X"},
      {"c", "comic", "DIR", "Strip", "Mine", std::nullopt, std::string("stored key"), "UNKNOWN", "Strip.dir",
       "stored key", "COMIC_PACKAGES", "COMIC", "Mine"},
      {"d", "comic", "EPUB", "C", "", std::string("C.epub"), std::string("c.epub"), "UNKNOWN", "C.epub", "c.epub",
       "BOOK_FILE", "COMIC", "C"},
  };
  for (const auto& k : cases) {
    add_publication(k.id);
    auto c = db();
    // An absent name or key is bound as NULL, which is what starts the fallbacks; the empty user
    // title is stored as empty text instead.
    ASSERT_TRUE(c.execute("UPDATE publication SET publication_type = ?2, format = ?3, title = ?4, user_title = ?5, "
                          "source_file_name = ?6, source_file_name_key = ?7, cover_source = ?8 WHERE id = ?1",
                          k.id, k.type, k.format, k.title, k.user_title, k.name, k.key, k.cover));
  }
  for (const auto& k : cases) {
    auto r = local(k.id);
    EXPECT_EQ(r.source_file_name, k.want_name) << k.id;
    EXPECT_EQ(r.source_file_name_key, k.want_key) << k.id;
    EXPECT_EQ(r.resource_sync_policy, k.want_policy) << k.id;
    EXPECT_EQ(r.snapshot.at("publicationType"), json::value(k.want_type)) << k.id;
    // The record shows one title, the user's if there is one, while the snapshot keeps the stored
    // and the user title apart.
    EXPECT_EQ(r.title, k.user_title.empty() ? k.title : k.user_title) << k.id;
    EXPECT_EQ(r.cloud_file_state, "NONE");
  }
  // Stored title, empty user title kept as empty text, keys ascending ("author" first, "userTitle" last).
  EXPECT_EQ(publication_snapshot_text(local("a")),
            R"({"author":"Author","contentFingerprint":null,"contentHash":"asset-a","coverSource":null,)"
            R"("fingerprintVersion":null,"format":"EPUB","publicationType":"BOOK","resetReadingHistory":false,)"
            R"("resourceSyncPolicy":"BOOK_FILE","sizeBytes":1,"sourceFileName":"Dune.epub",)"
            R"("sourceFileNameKey":"Dune.epub","title":"  Dune  ","userAuthor":null,"userTitle":""})");
  // An UNKNOWN cover source becomes null, as the snapshot of "a" shows; EMBEDDED passes through
  // unchanged.
  EXPECT_EQ(local("b").snapshot.at("coverSource"), json::value("EMBEDDED"));
}

TEST_F(sync_publication_records, a_value_of_another_storage_type_fails_the_whole_listing) {
  add_publication("p1");
  add_publication("p2");
  // SQLite keeps text that is not a number as text even in an integer column, so this update
  // succeeds and the problem shows only on reading. The intact p1 does not rescue the listing: no
  // partial list is returned.
  exec("UPDATE publication SET fingerprint_version = 'v2' WHERE id = 'p2'");
  auto c = db();
  EXPECT_FALSE(load_local_publication(c));
  catalogue("acc", "c1", 1, false, ", fingerprint_version", ", 'x'");
  EXPECT_FALSE(load_cloud_publication(c, "acc", false));
}

TEST_F(sync_publication_records, display_texts_read_either_key_untrimmed) {
  // The blank userTitle counts as missing, so title is used, and its outer spaces stay. The number
  // under userAuthor is no string and there is no author, which leaves an empty text.
  const json::value v = json::parse(R"({"userTitle":"  ","title":" T ","userAuthor":5,"n":"x"})");
  EXPECT_EQ(read_json_string_either(v, "userTitle", "title"), " T ");
  EXPECT_EQ(read_json_string_either(v, "userAuthor", "author"), "");
  EXPECT_EQ(read_json_string_either(json::value(3), "a", "b"), "");
}

// The publication type has to agree in either case. After that a tombstone is matched by content
// hash and a live record by file name key.
TEST(sync_same_publication, tombstones_need_equal_hashes_and_live_records_equal_keys) {
  // Whether a record is a tombstone is read from its snapshot, not from a field, so the helper has
  // to put the flag there.
  auto record = [](std::string type, std::string key, std::optional<std::string> hash, bool tombstone) {
    PublicationRecord r;
    r.publication_type = std::move(type);
    r.source_file_name_key = std::move(key);
    r.content_hash = std::move(hash);
    r.snapshot = json::object{{"tombstone", tombstone}};
    return r;
  };
  struct Case {
    PublicationRecord local, cloud;
    bool same;
  };
  // In the first case equal keys outweigh different hashes, since both are live; in the second the
  // same keys do not help against a tombstone. The third matches by hash despite different keys.
  // Types are compared without regard to case (comic and COMIC), but keys are not (Dune.epub and
  // dune.epub). Empty hashes or empty keys never count as equal, so records lacking them are not
  // merged.
  const Case cases[] = {
      {record("ebook", "dune.epub", "h1", false), record("ebook", "dune.epub", "h2", false), true},
      {record("ebook", "dune.epub", "h1", false), record("ebook", "dune.epub", "h2", true), false},
      {record("ebook", "a", "h1", false), record("ebook", "b", "h1", true), true},
      {record("comic", "a", "h1", false), record("ebook", "a", "h1", true), false},
      {record("comic", "a", "h1", false), record("COMIC", "b", "h1", true), true},
      {record("ebook", "a", "", false), record("ebook", "a", "", true), false},
      {record("ebook", "", "h", false), record("ebook", "", "x", false), false},
      {record("ebook", "Dune.epub", "h", false), record("ebook", "dune.epub", "h", false), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(is_same_publication(cases[i].local, cases[i].cloud), cases[i].same) << "case " << i;
  }
}

}  // namespace
}  // namespace brelm
