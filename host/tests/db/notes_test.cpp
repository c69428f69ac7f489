// Reader notes: the checks of a save and their order, tags, the upsert rules, page images kept with page notes, the
// listing's covers and visible images, and the soft delete with its sync records.
#include <gtest/gtest.h>

#include "db/reader_notes.hpp"
#include "notes_fixture.hpp"

namespace brelm {
namespace {

// Runs note saves, listings and soft deletes against a real database and checks both the returned
// notes and the stored rows. Each test starts with publication p1, the default of note_input, and
// its saves go through save(), which passes the state, the page sources and hooks_. The recording
// hooks let a test compare the sync calls made with the rows written, and a test may replace
// hooks_ before it saves. Rows that the tests do not create by saving, such as cloud notes and
// statistics, go in by SQL.
class db_notes : public ::testing::Test, protected test::NotesFixture {
 protected:
  void SetUp() override { add_publication("p1"); }

  LibraryResult<ReaderNote> save(const SaveReaderNoteInput& in) { return save_note(state(), in, sources(), hooks_); }
  // Performs a real save: on success the row is written and "<saved>" comes back, a text that
  // makes a comparison with an expected message fail readably.
  std::string save_error(const SaveReaderNoteInput& in) {
    auto r = save(in);
    return r ? std::string("<saved>") : library_error_message(r.error());
  }
  // A failed query is recorded as a test failure and gives an empty list, so callers check the
  // size or use at(0) before they read a note.
  std::vector<ReaderNote> list(const std::optional<std::string>& publication = std::nullopt) {
    auto r = query_notes(state(), publication);
    EXPECT_TRUE(r) << (r ? "" : r.error().detail());
    return r ? *r : std::vector<ReaderNote>{};
  }

  SyncChangeHooks hooks_ = recording_hooks();
};

TEST_F(db_notes, every_check_refuses_with_its_message_and_writes_nothing) {
  using Edit = void (*)(SaveReaderNoteInput&);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the edits capture nothing.
    Edit edit;
    const char* message;
  };
  // The length cases lie one step past their limit, and the message depends on the field: an id of
  // 129 bytes counts as invalid data, while a publication id of 129 bytes counts as too long. The
  // locator 42 parses as JSON but is not an object, so it gets a different message from text that
  // does not parse.
  const Case cases[] = {
      {"id with a space", [](SaveReaderNoteInput& n) { n.id = "note 1"; }, NOTE_DATA_INVALID},
      {"Chinese id", [](SaveReaderNoteInput& n) { n.id = "笔记"; }, NOTE_DATA_INVALID},
      {"empty id", [](SaveReaderNoteInput& n) { n.id = ""; }, NOTE_DATA_INVALID},
      {"id of 129 bytes", [](SaveReaderNoteInput& n) { n.id = std::string(129, 'a'); }, NOTE_DATA_INVALID},
      {"capital colour", [](SaveReaderNoteInput& n) { n.color = "Yellow"; }, NOTE_DATA_INVALID},
      {"red", [](SaveReaderNoteInput& n) { n.color = "red"; }, NOTE_DATA_INVALID},
      {"capital kind", [](SaveReaderNoteInput& n) { n.annotation_kind = "Note"; }, NOTE_DATA_INVALID},
      {"target kind", [](SaveReaderNoteInput& n) { n.target_kind = "range"; }, NOTE_DATA_INVALID},
      {"type", [](SaveReaderNoteInput& n) { n.publication_type = "book"; }, NOTE_DATA_INVALID},
      {"301-character title",
       [](SaveReaderNoteInput& n) {
         // The default title is cleared first so that the count is exactly 301. These are
         // three-byte characters, 903 bytes in all, and the limits test accepts 300 of them, so
         // the title limit counts characters.
         n.publication_title.clear();
         for (int i = 0; i < 301; ++i) n.publication_title += "书";
       },
       NOTE_TOO_LONG},
      {"25-byte format", [](SaveReaderNoteInput& n) { n.format = std::string(25, 'E'); }, NOTE_TOO_LONG},
      {"publication id of 129 bytes", [](SaveReaderNoteInput& n) { n.publication_id = std::string(129, 'p'); },
       NOTE_TOO_LONG},
      {"note text of 4001 characters", [](SaveReaderNoteInput& n) { n.note_text = std::string(4001, 'x'); },
       NOTE_TOO_LONG},
      {"locator not JSON", [](SaveReaderNoteInput& n) { n.locator_json = "not json"; }, NOTE_LOCATOR_INVALID},
      {"25-character tag", [](SaveReaderNoteInput& n) { n.tags = {std::string(25, 't')}; }, NOTE_TAGS_LIMIT},
      {"unknown publication", [](SaveReaderNoteInput& n) { n.publication_id = "nope"; }, NOTE_PUBLICATION_MISSING},
      {"locator a number", [](SaveReaderNoteInput& n) { n.locator_json = "42"; }, NOTE_LOCATOR_RELOCATION},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid input with one field changed, so the message can only
    // come from that field.
    auto in = note_input("note-01_A");
    c.edit(in);
    EXPECT_EQ(save_error(in), c.message) << c.what;
  }
  // One check after the loop covers all the cases: a single row or sync call left by any of them
  // would show here.
  auto connection = db();
  EXPECT_EQ(test::query_int(connection, "SELECT COUNT(*) FROM reader_note"), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(db_notes, limits_are_inclusive) {
  auto in = note_input("note-01_A");
  in.publication_title.clear();
  for (int i = 0; i < 300; ++i) in.publication_title += "书";  // 900 bytes
  in.id = std::string(128, 'a');
  // Exactly 16000 bytes of locator: the check passes and the save goes on to the locator's own rules.
  std::string locator = R"J({"href":"c1.xhtml","cfi":"epubcfi(/6/2)","pad":")J";
  // The last 2 stands for the closing quote and brace. The prefix is 48 bytes, so 15950 fill
  // characters are added: 48 + 15950 + 2 = 16000.
  locator += std::string(16000 - locator.size() - 2, 'x') + "\"}";
  ASSERT_EQ(locator.size(), 16000u);
  in.locator_json = locator;
  ASSERT_TRUE(save(in)) << save_error(in);
  // A trailing space leaves the JSON valid, so the refusal at 16001 bytes comes from length alone
  // and shows that the text is measured as sent.
  in.locator_json += " ";
  EXPECT_EQ(save_error(in), NOTE_TOO_LONG);
}

TEST_F(db_notes, tags_are_trimmed_deduplicated_by_case_and_limited) {
  // "Work" is kept in its first spelling and "work" is dropped as its repeat. The empty tag and
  // the ideographic space U+3000 are both empty after trimming and vanish, and the order of the
  // rest is kept.
  auto tags = normalize_note_tags({" Work ", "work", "", "\u3000", "Idea"});
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (std::vector<std::string>{"Work", "Idea"}));
  EXPECT_TRUE(normalize_note_tags({"Straße", "STRASSE"}));  // full lower-case forms differ: ß stays ß

  std::vector<std::string> eight{"a", "b", "c", "d", "e", "f", "g", "h"};
  EXPECT_TRUE(normalize_note_tags(eight));
  eight.push_back("A");  // a ninth tag fails even though it repeats a kept one
  EXPECT_EQ(library_error_message(normalize_note_tags(eight).error()), NOTE_TAGS_LIMIT);
  // 24 characters is the longest tag allowed; the table of refusals above has the 25-character
  // one.
  EXPECT_TRUE(normalize_note_tags({std::string(24, 'x')}));

  auto in = note_input("n1");
  in.tags = {" Work ", "work", "", "Idea"};
  auto saved = save(in);
  ASSERT_TRUE(saved);
  // The returned note and the stored JSON must both carry the normalised list, not the tags as
  // sent.
  EXPECT_EQ(saved->tags, (std::vector<std::string>{"Work", "Idea"}));
  EXPECT_EQ(note_column("n1", "tags_json"), R"(["Work","Idea"])");
}

TEST_F(db_notes, a_second_save_updates_in_place_and_keeps_the_fixed_columns) {
  auto first = save(note_input("n1"));
  // The text after << is evaluated only when the assertion fails. In a passing run save_error
  // therefore adds no extra save, which the version numbers and the exact call list below depend
  // on.
  ASSERT_TRUE(first) << save_error(note_input("n1"));
  EXPECT_EQ(first->publication_title, "Title");
  EXPECT_EQ(first->color, "yellow");
  EXPECT_TRUE(first->in_library);
  EXPECT_EQ(first->created_at, first->updated_at);
  // The stored locator is the normalised one, not the text sent.
  EXPECT_NE(note_column("n1", "locator_json"), note_input("n1").locator_json);
  EXPECT_EQ(note_int("n1", "sync_version"), 1);

  auto in = note_input("n1");
  // Colour, note text and locator may change on a second save. Format and target kind are sent
  // with new values too, but the row must keep "EPUB" and "text" from the first save.
  in.color = "pink";
  in.note_text = "changed";
  in.format = "PDF";
  in.target_kind = "page";
  in.locator_json = R"J({"href":"c2.xhtml","cfi":"epubcfi(/6/4)","pageIndex":1})J";
  auto second = save(in);
  ASSERT_TRUE(second) << save_error(in);
  EXPECT_EQ(second->created_at, first->created_at);
  EXPECT_EQ(second->note_text, "changed");
  EXPECT_EQ(second->color, "pink");
  EXPECT_EQ(second->format, "EPUB");
  EXPECT_EQ(second->target_kind, "text");
  EXPECT_EQ(note_int("n1", "sync_version"), 2);
  EXPECT_EQ(calls(), (std::vector<std::string>{"publication annotation n1 upsert", "publication annotation n1 upsert"}));
}

TEST_F(db_notes, ids_belong_to_one_publication_and_survive_its_deletion) {
  add_publication("p2");
  ASSERT_TRUE(save(note_input("n1")));
  // The id n1 is already held by a note of p1, so a save for p2 is refused instead of moving the
  // note.
  EXPECT_EQ(save_error(note_input("n1", "p2")), NOTE_ID_CONFLICT);
  EXPECT_EQ(note_column("n1", "publication_id"), "p1");

  auto connection = db();
  test::exec(connection, "DELETE FROM publication WHERE id = 'p1'");
  // With the publication row gone, this statistics row still describes p1 and supplies the cover
  // path. The save is accepted, but the note reports that it is no longer in the library.
  test::exec(connection,
             "INSERT INTO reading_statistic (publication_id, publication_type, format, title, first_read_at, "
             "last_read_at, cover_relative_path) VALUES ('p1', 'ebook', 'EPUB', 'T', 'x', 'x', 'covers/p1.jpg')");
  write_data_file("covers/p1.jpg", "cover");
  auto again = save(note_input("n1"));
  ASSERT_TRUE(again) << save_error(note_input("n1"));
  EXPECT_FALSE(again->in_library);
  EXPECT_EQ(again->cover_path, state().data_root / "covers/p1.jpg");
}

TEST_F(db_notes, delete_is_soft_repeatable_and_hides_the_note) {
  ASSERT_TRUE(save(note_input("n1")));
  ASSERT_TRUE(save(note_input("n2")));
  // Deleting an id that no note has is a success, not an error.
  EXPECT_TRUE(soft_delete_note(state(), "unknown", hooks_));
  ASSERT_TRUE(soft_delete_note(state(), "n1", hooks_));
  ASSERT_TRUE(soft_delete_note(state(), "n1", hooks_));
  EXPECT_EQ(note_int("n1", "is_deleted"), 1);
  // The save sets version 1 and each of the two deletes adds one, even though the second finds the
  // note already deleted.
  EXPECT_EQ(note_int("n1", "sync_version"), 3);
  const auto notes = list();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, "n2");
  const auto recorded = calls();
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "publication annotation n1 delete"), 2);

  // Saving a deleted note brings it back with its first creation time.
  const auto created = note_column("n1", "created_at");
  ASSERT_TRUE(save(note_input("n1")));
  EXPECT_EQ(note_int("n1", "is_deleted"), 0);
  EXPECT_EQ(note_column("n1", "created_at"), created);
}

TEST_F(db_notes, a_failing_sync_record_rolls_the_save_back) {
  // The hook's error must fail the whole save, so that no note exists without its sync record.
  hooks_ = failing_hooks();
  EXPECT_FALSE(save(note_input("n1")));
  auto connection = db();
  EXPECT_EQ(test::query_int(connection, "SELECT COUNT(*) FROM reader_note"), 0);
}

TEST_F(db_notes, listing_covers_library_statistics_and_cloud) {
  add_publication("p2", "ebook", "EPUB", "Title", "covers/p2.jpg");
  write_data_file("covers/p2.jpg", "cover");
  ASSERT_TRUE(save(note_input("n2", "p2")));
  EXPECT_EQ(list("p2").at(0).cover_path, state().data_root / "covers/p2.jpg");

  // A cloud cover needs an active account, a cached publication and a blob number that reads as one.
  activate_account("acc-1");
  auto connection = db();
  // The note goes in by SQL because cloud-1 has neither a library publication nor a statistics row
  // here.
  test::exec(connection, "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, "
                         "annotation_kind, target_kind, locator_json, color, created_at, updated_at) VALUES "
                         "('c1', 'cloud-1', 'ebook', 'EPUB', 'T', 'note', 'text', '{}', 'blue', 'a', 'a')");
  // Both cover files exist before the loop, so a missing cover in a later case comes from its blob
  // value and not from an absent file.
  write_data_file("cloud-covers/acc-1/17.jpg", "cover");
  write_data_file("cloud-covers/acc-1/42.jpg", "cover");
  struct Case {
    const char* blob;
    std::optional<std::string> file;
  };
  // The blob text is read as a number and the file is named after that number: "+17" leads to
  // 17.jpg and "0042" to 42.jpg. "abc" is no number and "-5" is negative, so neither gives a
  // cover.
  const Case cases[] = {{"+17", "17.jpg"}, {"0042", "42.jpg"}, {"abc", std::nullopt}, {"-5", std::nullopt}};
  for (const auto& c : cases) {
    // Clearing the cache leaves one row per case, so the listing cannot pick up the blob of the
    // case before.
    test::exec(connection, "DELETE FROM reader_cloud_publication_cache");
    auto cached = connection.execute(
        "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, cover_blob_id, "
        "resource_sync_policy, cloud_file_state, title, format, publication_type, updated_at) VALUES ('acc-1', "
        "'cloud-1', ?1, 'BOOK_FILE', 'AVAILABLE', 'T', 'EPUB', 'ebook', 'a')",
        c.blob);
    ASSERT_TRUE(cached) << cached.error().detail();
    const auto notes = list("cloud-1");
    ASSERT_EQ(notes.size(), 1u);
    if (c.file) {
      EXPECT_EQ(notes[0].cover_path, state().data_root / "cloud-covers/acc-1" / *c.file) << c.blob;
    } else {
      EXPECT_FALSE(notes[0].cover_path) << c.blob;
    }
  }
}

TEST_F(db_notes, an_account_id_that_is_not_a_plain_name_never_becomes_a_cover_folder) {
  // Apart from the account id everything a cloud cover needs is in place: the account is active,
  // the publication is cached with blob 17 and a file lies where the joined path would lead. The
  // empty cover can then only come from the form of the id.
  activate_account("../acc");
  auto connection = db();
  test::exec(connection, "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, "
                         "annotation_kind, target_kind, locator_json, color, created_at, updated_at) VALUES "
                         "('c1', 'cloud-1', 'ebook', 'EPUB', 'T', 'note', 'text', '{}', 'blue', 'a', 'a')");
  write_data_file("acc/17.jpg", "cover");  // where cloud-covers/../acc/17.jpg would lead
  auto cached = connection.execute(
      "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, cover_blob_id, "
      "resource_sync_policy, cloud_file_state, title, format, publication_type, updated_at) VALUES ('../acc', "
      "'cloud-1', '17', 'BOOK_FILE', 'AVAILABLE', 'T', 'EPUB', 'ebook', 'a')");
  ASSERT_TRUE(cached) << cached.error().detail();
  // at(0) also requires that the note is still listed; only its cover is left out.
  EXPECT_FALSE(list().at(0).cover_path);
}

}  // namespace
}  // namespace brelm
