// Note attachment bindings on a real database: the upload and download work lists, the recording of an uploaded
// blob with its annotation upsert, an installed download, and the reset after a refused blob.
#include <gtest/gtest.h>

#include "sync/note_attachments.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Exactly 64 characters, the length a content hash must have to be kept. The two differ in their
// first character, which is all that binding() prints.
const std::string HASH_A(64, 'a');
const std::string HASH_B(64, 'b');

// The tests write notes and bindings directly, call the attachment functions and compare the
// binding row as one short string. The publication p1 is bound to the account, which puts its
// notes in the sync scope.
class sync_note_attachments : public test::SyncStoreTest {
 protected:
  void SetUp() override {
    add_publication("p1");
    bind("acc", "c1", "p1");
  }
  // The defaults describe a note that is eligible for upload: a page target in the bound
  // publication with a full-length hash. The id is used a second time as updated_at, so notes with
  // different ids also have different times.
  void page_note(const std::string& id, const std::optional<std::string>& image, const std::string& hash = HASH_A,
                 const std::string& publication = "p1", const std::string& target = "page") {
    auto c = db();
    auto added = c.execute(
        "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind, "
        "target_kind, locator_json, color, created_at, updated_at, image_relative_path, image_content_sha256) "
        "VALUES (?1, ?2, 'ebook', 'EPUB', 'T', 'note', ?3, '{}', 'yellow', 't', ?1, ?4, ?5)",
        id, publication, target, image, hash);
    ASSERT_TRUE(added) << added.error().detail();
  }
  // Prints blob id, first hash character, pending_upload and retry base, with '-' for NULL.
  // "77|b|0|-" is an uploaded blob 77 with a hash starting with b, nothing owed and no base
  // waiting.
  std::string binding(const std::string& note) {
    return text("SELECT COALESCE(attachment_blob_id, '-') || '|' || COALESCE(substr(content_sha256, 1, 1), '-') || "
                "'|' || pending_upload || '|' || COALESCE(retry_base_version, '-') FROM "
                "reader_annotation_attachment_binding WHERE account_id = 'acc' AND local_annotation_id = '" + note +
                "'");
  }
  // A failed listing returns an empty vector but has already failed the test, so it cannot pass
  // for an empty work list.
  std::vector<std::string> uploads(std::uint32_t limit = 32) {
    auto listed = list_attachment_uploads(state(), "acc", limit);
    EXPECT_TRUE(listed) << listed.error().detail();
    std::vector<std::string> ids;
    if (listed)
      for (const auto& item : *listed) ids.push_back(item.note_id);
    return ids;
  }
};

// A note needs an image, a page target and a place in the scope. n-bound-pub is in scope through
// its publication's binding. n-metadata sits in the unbound p-local, like n-out-of-scope, and gets
// in only through the account's own metadata row.
TEST_F(sync_note_attachments, uploads_list_live_page_images_of_the_sync_scope_up_to_thirty_two) {
  add_publication("p-local");
  page_note("n-bound-pub", std::string("a.png"));
  page_note("n-text", std::string("b.png"), HASH_A, "p1", "text");
  page_note("n-no-image", std::nullopt);
  page_note("n-out-of-scope", std::string("c.png"), HASH_A, "p-local");
  page_note("n-metadata", std::string("d.png"), HASH_A, "p-local");
  exec("INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, updated_at) VALUES "
       "('acc', 'annotation', 'n-metadata', 't')");
  EXPECT_EQ(uploads(), (std::vector<std::string>{"n-bound-pub", "n-metadata"}));
  EXPECT_TRUE(uploads(0).empty());

  // Together with the two notes above, 42 are eligible, and a limit of 100 still yields 32.
  for (int i = 0; i < 40; ++i) page_note("bulk-" + std::to_string(100 + i), std::string("x.png"));
  EXPECT_EQ(uploads(100).size(), 32u);
}

// Follows one binding from an owed upload to an uploaded blob. Its four columns are checked after
// each step that should change them.
TEST_F(sync_note_attachments, queueing_marks_an_owed_upload_and_leaves_an_uploaded_binding_alone) {
  page_note("n1", std::string("a.png"));
  // The hash is one character short. The upload is queued all the same, and only the hash column
  // stays NULL.
  ASSERT_TRUE(queue_attachment_upload(state(), "acc", {"n1", "a.png", std::string(63, 'a')}).value());
  EXPECT_EQ(binding("n1"), "-|-|1|-") << "a hash that is not 64 characters is not kept";
  EXPECT_TRUE(queue_attachment_upload(state(), "acc", {"n1", "a.png", HASH_A}).value());

  // The new hash is taken because the path is still the note's image. With another path the call
  // returns false, so a hash worked out for a replaced image cannot reach the binding.
  ASSERT_TRUE(update_attachment_hash(state(), "acc", "n1", "a.png", HASH_B).value());
  EXPECT_EQ(binding("n1"), "-|b|1|-");
  EXPECT_FALSE(update_attachment_hash(state(), "acc", "n1", "other.png", HASH_A).value());

  // Recording blob 77 clears pending_upload. From then on queueing returns false, and the note
  // leaves the upload list even though its image is still there.
  ASSERT_TRUE(prepare_attachment_upload(state(), "acc", {"n1", "a.png", HASH_B}, 77).value());
  EXPECT_EQ(binding("n1"), "77|b|0|-");
  EXPECT_FALSE(queue_attachment_upload(state(), "acc", {"n1", "a.png", HASH_B}).value());
  EXPECT_TRUE(uploads().empty());
}

TEST_F(sync_note_attachments, an_uploaded_blob_records_an_annotation_upsert_when_one_is_needed) {
  page_note("n1", std::string("a.png"));
  // Blob id 0 is an error, in contrast to a replaced image below, which is an ordinary false.
  auto bad = prepare_attachment_upload(state(), "acc", {"n1", "a.png", HASH_A}, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail(), ATTACHMENT_ID_INVALID_TEXT);

  // The note's image was replaced after listing: nothing is recorded.
  EXPECT_FALSE(prepare_attachment_upload(state(), "acc", {"n1", "old.png", HASH_A}, 5).value());
  // The path check comes before anything is stored: a stale item leaves no binding row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_annotation_attachment_binding"), 0);

  // No binding and no pending event: one upsert.
  ASSERT_TRUE(prepare_attachment_upload(state(), "acc", {"n1", "a.png", HASH_A}, 5).value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_id = 'n1' AND status = 'PENDING'"), 1);
  // Uploaded already, with the upsert still pending: no second one.
  ASSERT_TRUE(prepare_attachment_upload(state(), "acc", {"n1", "a.png", HASH_A}, 6).value());
  // The second call still replaces blob 5 with 6 in the binding, as the check after the first
  // reset shows; only the event is not doubled.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_id = 'n1'"), 1);

  // A refused blob owes the upload again with the base the next event must carry; that event gets it.
  {
    // The reset works on a connection the caller passes in, unlike the calls that take state().
    // The block ends that connection before the next upload is recorded.
    auto c = db();
    ASSERT_TRUE(reset_attachment_binding(c, "acc", "n1", 999, 4));
    EXPECT_EQ(binding("n1"), "6|a|0|-") << "another blob id changes nothing";
    ASSERT_TRUE(reset_attachment_binding(c, "acc", "n1", 6, 4));
  }
  // The blob id is dropped, the upload is owed again, and the base version 4 waits in the binding
  // until the next event is recorded.
  EXPECT_EQ(binding("n1"), "-|a|1|4");
  ASSERT_TRUE(prepare_attachment_upload(state(), "acc", {"n1", "a.png", HASH_A}, 8).value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE entity_id = 'n1'"), 2)
      << "an owed upload records an upsert even beside a pending one";
  // Sequence 2 is the second event of this test, since the first took 1. It carries the stored
  // base 4, and the binding's retry base is empty again afterwards, so the base is used once.
  EXPECT_EQ(count("SELECT base_version FROM reader_sync_outbox WHERE entity_id = 'n1' AND device_sequence = 2"), 4);
  EXPECT_EQ(binding("n1"), "8|a|0|-");
}

// The reset takes the hash from the note. "short" has 5 characters instead of 64, so n1 ends
// without blob, hash or owed upload, and neither work list picks it up.
TEST_F(sync_note_attachments, a_reset_without_a_usable_note_hash_leaves_the_binding_dormant) {
  page_note("n1", std::string("a.png"), "short");
  exec("INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
       "content_sha256, updated_at) VALUES ('acc', 'n1', 3, NULL, 't')");
  auto c = db();
  ASSERT_TRUE(reset_attachment_binding(c, "acc", "n1", 3, -3));
  EXPECT_EQ(binding("n1"), "-|-|0|-");
  EXPECT_TRUE(uploads().empty());
  auto downloads = list_attachment_downloads(state(), "acc", 10);
  ASSERT_TRUE(downloads);
  EXPECT_TRUE(downloads->empty());

  // The counterpart with a full hash: the binding had none, so the 'a' comes from the note, and
  // the upload is owed again.
  page_note("n2", std::string("b.png"));
  exec("INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
       "content_sha256, updated_at) VALUES ('acc', 'n2', 4, NULL, 't')");
  ASSERT_TRUE(reset_attachment_binding(c, "acc", "n2", 4, -3));
  EXPECT_EQ(binding("n2"), "-|a|1|0") << "a negative base is stored as 0";
}

// The binding of n-diff has hash B while its note has A, so the local image is not the bound one.
// It comes first although its time, 2030, is later than that of n-same: the mismatch outranks the
// time. n-gone is left out because its note is deleted.
TEST_F(sync_note_attachments, downloads_come_mismatched_first_and_install_only_while_the_blob_is_bound) {
  page_note("n-same", std::string("same.png"), HASH_A);
  page_note("n-diff", std::string("diff.png"), HASH_A);
  page_note("n-gone", std::string("gone.png"), HASH_A);
  exec("UPDATE reader_note SET is_deleted = 1 WHERE id = 'n-gone';"
       "INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
       "content_sha256, updated_at) VALUES ('acc', 'n-same', 1, '" + HASH_A + "', '2020'), "
       "('acc', 'n-diff', 2, '" + HASH_B + "', '2030'), ('acc', 'n-gone', 3, NULL, '2020')");
  auto listed = list_attachment_downloads(state(), "acc", 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].note_id, "n-diff");
  EXPECT_EQ((*listed)[0].attachment_blob_id, 2);
  EXPECT_EQ((*listed)[0].binding_content_hash, HASH_B);
  EXPECT_EQ((*listed)[1].note_id, "n-same");

  // The blob id acts as a condition: blob 2 is bound, so the touch counts, and 9 is not.
  EXPECT_TRUE(touch_attachment_binding(state(), "acc", "n-diff", 2).value());
  EXPECT_FALSE(touch_attachment_binding(state(), "acc", "n-diff", 9).value());

  // A blob that is no longer bound is a successful result with stored false, and the note keeps
  // its image.
  auto refused = store_downloaded_attachment(state(), "acc", "n-diff", 9, "new.png", HASH_B);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->stored);
  EXPECT_EQ(text("SELECT image_relative_path FROM reader_note WHERE id = 'n-diff'"), "diff.png");

  // The note now names the new file and hash, so the result is where the caller still finds the
  // former path.
  auto stored = store_downloaded_attachment(state(), "acc", "n-diff", 2, "new.png", HASH_B);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->stored);
  EXPECT_EQ(stored->former_image_relative_path, "diff.png");
  EXPECT_EQ(text("SELECT image_relative_path || '|' || image_content_sha256 FROM reader_note WHERE id = 'n-diff'"),
            "new.png|" + HASH_B);

  // n-copy is a second live note with same.png, which makes the image shared. The only note with
  // gone.png is deleted, so that path counts as unshared.
  page_note("n-copy", std::string("same.png"));
  EXPECT_TRUE(is_note_image_shared(state(), "n-same", "same.png").value());
  EXPECT_FALSE(is_note_image_shared(state(), "n-same", "gone.png").value()) << "deleted notes do not share";
}

}  // namespace
}  // namespace brelm
