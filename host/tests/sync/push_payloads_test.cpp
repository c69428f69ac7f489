// Payloads per entity kind as a freeze builds them from the current rows: server ids instead of local ones, the
// fallbacks to the event's own payload, and the refusals of entities the server cannot know yet.
#include <gtest/gtest.h>

#include "core/library_error.hpp"
#include "push_test_support.hpp"
#include "db/reading_time.hpp"
#include "sync/entity_bindings.hpp"
#include "sync/prepared_mutations.hpp"

namespace brelm {
namespace {

// Each test queues an event for some entity kind and freezes it, then compares the frozen payload
// or the refusal text. prepare_outbox_mutation first has to resolve the local publication, shelf
// or note to its cloud id, then builds the payload from the current row, and for some kinds falls
// back to history or the event's own payload. Bindings created on the way stay in the database, so
// later steps of a test build on earlier ones and their order matters.
const std::string LOCATOR = R"~({"href":"ch1.xhtml","cfi":"epubcfi(/6/4!/4/2)","progression":0.5})~";
// The form a position takes in a payload: the stored members plus engineRevision, kind and
// locatorRevision, with all keys in ascending order.
const std::string NORMALIZED =
    R"~({"cfi":"epubcfi(/6/4!/4/2)","engineRevision":"epubjs@0.3.93","href":"ch1.xhtml","kind":"epub",)~"
    R"~("locatorRevision":1,"progression":0.5})~";

class sync_push_payloads : public test::PushTest {
 protected:
  // p1 is bound to c1 for "acc" in every test, so c1 in an expected text means that the local id
  // was resolved.
  void SetUp() override {
    add_publication("p1");
    bind("acc", "c1", "p1");
  }
  // The frozen payload text, or the error message prefixed with "error: ".
  std::string freeze(const test::EventRow& row) {
    // Event ids and sequences have to be distinct within a test, as every call adds a new outbox
    // row. A refusal returns before the commit and leaves last_ as it was; on success the payload
    // is read back from the table, not taken from the returned mutation.
    add_event(row);
    auto c = db();
    auto tx = c.begin_immediate();
    EXPECT_TRUE(tx);
    auto m = prepare_outbox_mutation(c, "acc", event(row.id));
    if (!m) return "error: " + library_error_message(m.error());
    last_ = *m;
    EXPECT_TRUE(tx->commit());
    return text("SELECT prepared_payload_json FROM reader_sync_outbox WHERE event_id = '" + row.id + "'");
  }
  // The mutation of the latest successful freeze, kept so that a test can check its entity id. It
  // has to be read before the next call replaces it.
  PreparedMutation last_;
};

TEST_F(sync_push_payloads, publication_payload_lists_the_fifteen_members_in_key_order) {
  // These values reach the fallbacks: UNKNOWN becomes a null coverSource, the empty user title
  // stays empty text, and "  Dune  " is trimmed for the file name only.
  exec("UPDATE publication SET user_title = '', cover_source = 'UNKNOWN', content_fingerprint = 'fp', "
       "fingerprint_version = 2, title = '  Dune  ' WHERE id = 'p1'");
  EXPECT_EQ(freeze({.id = "e1", .type = "publication", .entity_id = "p1"}),
            "{\"author\":\"Author\",\"contentFingerprint\":\"fp\",\"contentHash\":\"asset-p1\",\"coverSource\":null,"
            "\"fingerprintVersion\":2,\"format\":\"EPUB\",\"publicationType\":\"BOOK\",\"resetReadingHistory\":false,"
            "\"resourceSyncPolicy\":\"BOOK_FILE\",\"sizeBytes\":1,\"sourceFileName\":\"Dune.epub\","
            "\"sourceFileNameKey\":\"Dune.epub\",\"title\":\"  Dune  \",\"userAuthor\":null,\"userTitle\":\"\"}");
  EXPECT_EQ(last_.entity_id, "c1");

  // The format DIR turns the policy into COMIC_PACKAGES. The stored name goes out untouched, while
  // its key is cut to "Notes".
  exec("UPDATE publication SET publication_type = 'comic', format = 'DIR', cover_source = 'EMBEDDED', "
       "source_file_name = 'Notes. . ' WHERE id = 'p1'");
  const std::string comic = freeze({.id = "e2", .sequence = 2, .type = "publication", .entity_id = "p1"});
  EXPECT_NE(comic.find("\"coverSource\":\"EMBEDDED\""), std::string::npos);
  EXPECT_NE(comic.find("\"publicationType\":\"COMIC\",\"resetReadingHistory\":false,\"resourceSyncPolicy\":"
                       "\"COMIC_PACKAGES\""),
            std::string::npos);
  EXPECT_NE(comic.find("\"sourceFileName\":\"Notes. . \",\"sourceFileNameKey\":\"Notes\""), std::string::npos);

  // p2 exists in the library but has no cloud id, and freezing does not create one: the event is
  // refused.
  add_publication("p2");
  EXPECT_EQ(freeze({.id = "e3", .sequence = 3, .type = "publication", .entity_id = "p2"}),
            "error: 作品尚未建立云绑定");
}

TEST_F(sync_push_payloads, shelves_fall_back_to_the_events_payload_and_relations_name_cloud_ids) {
  // There is no shelf "gone", so the payload the event was queued with goes out as it is. Without
  // a payload of its own the event yields an empty object.
  EXPECT_EQ(freeze({.id = "e1", .entity_id = "gone", .payload = "{\"name\":\"kept\"}"}), "{\"name\":\"kept\"}");
  EXPECT_EQ(freeze({.id = "e2", .sequence = 2, .entity_id = "gone2"}), "{}");

  // The id is split at its first colon only, giving the publication p1 and the shelf "shelf:a".
  // The event's payload is not used, since a relation consists of its two ids.
  const std::string relation = freeze({.id = "e3", .sequence = 3, .type = "publication_shelf",
                                      .entity_id = "p1:shelf:a", .payload = "{\"ignored\":true}"});
  // The freeze has just generated this id, so the test has to look it up before it can write the
  // expected payload.
  const std::string cloud_shelf =
      text("SELECT cloud_entity_id FROM reader_entity_binding WHERE local_entity_id = 'shelf:a'");
  EXPECT_EQ(relation, "{\"cloudPublicationId\":\"c1\",\"shelfId\":\"" + cloud_shelf + "\"}");
  EXPECT_EQ(cloud_shelf.size(), 36u) << "a local id that is not a UUID gets a new cloud id";
  // The entity id keeps its publication:shelf shape, with both parts replaced by cloud ids.
  EXPECT_EQ(last_.entity_id, "c1:" + cloud_shelf);

  // Without a colon there is no shelf part and the id itself is invalid. The next event has a
  // valid shape but names an unbound publication, which gives a different error.
  EXPECT_EQ(freeze({.id = "e4", .sequence = 4, .type = "publication_shelf", .entity_id = "p1"}),
            "error: 本地目录关系标识无效");
  EXPECT_EQ(freeze({.id = "e5", .sequence = 5, .type = "publication_shelf", .entity_id = "px:s"}),
            "error: 目录关系作品尚未绑定");
}

TEST_F(sync_push_payloads, entity_bindings_keep_their_first_cloud_id_per_account_and_kind) {
  auto c = db();
  const std::string upper = "0B2C6D1E-3F4A-4B5C-8D6E-7F8091A2B3C4";
  // The proposed id is a UUID, so it is adopted exactly as given, upper case included.
  auto a = ensure_entity_binding(c, "acc", "SHELF", upper, upper);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, upper);
  // A binding once made is final: the second proposal is ignored and the first id returned.
  // Changing it would separate the local entity from its cloud counterpart.
  auto again = ensure_entity_binding(c, "acc", "SHELF", upper, std::string("other"));
  EXPECT_EQ(*again, upper);
  // "n1" is not a UUID, so a new id is generated. The same local id under two accounts gets two
  // ids, because the account is part of the binding's key.
  auto note = ensure_entity_binding(c, "acc", "ANNOTATION", "n1", std::string("n1"));
  auto other_account = ensure_entity_binding(c, "acc2", "ANNOTATION", "n1", std::string("n1"));
  ASSERT_TRUE(note && other_account);
  EXPECT_NE(*note, *other_account);
  EXPECT_NE(*note, "n1");
  // UUID text is accepted without hyphens, in braces and with the urn prefix. The forms refused
  // below end in a letter that is no hex digit, have 31 digits instead of 32, or are empty.
  for (const char* form : {"0b2c6d1e3f4a4b5c8d6e7f8091a2b3c4", "{0b2c6d1e-3f4a-4b5c-8d6e-7f8091a2b3c4}",
                           "urn:uuid:0b2c6d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"})
    EXPECT_TRUE(is_uuid_text(form)) << form;
  for (const char* form : {"0b2c6d1e-3f4a-4b5c-8d6e-7f8091a2b3cg", "0b2c6d1e3f4a4b5c8d6e7f8091a2b3c", ""})
    EXPECT_FALSE(is_uuid_text(form)) << form;
}

TEST_F(sync_push_payloads, positions_come_from_the_row_then_the_history_then_the_event) {
  // A live position supplies everything itself: the locator, the progression, and updated_at as
  // occurredAt.
  exec("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES "
       "('p1', 'dev', '" + LOCATOR + "', 0.5, '2025-03-01T12:00:00+00:00')");
  EXPECT_EQ(freeze({.id = "e1", .type = "reading_progress", .entity_id = "p1"}),
            "{\"engineRevision\":\"epubjs@0.3.93\",\"locator\":" + NORMALIZED +
                ",\"occurredAt\":\"2025-03-01T12:00:00+00:00\",\"progression\":0.5}");
  EXPECT_EQ(last_.entity_id, "c1");

  // No live position: another account's history is not used, an account-less one is.
  exec("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
       "account_id, cloud_publication_id, progress_locator_json, progress_progression, progress_updated_at, "
       "deleted_at) VALUES ('h1', 'ebook', 'EPUB', 'T', 'acc', 'ch1', '" + LOCATOR +
       "', 1.0, '2025-04-01T00:00:00+00:00', 't'), ('h2', 'ebook', 'EPUB', 'T', 'someone', 'ch2', '" + LOCATOR +
       "', 0.25, 't', 't'), ('h3', 'ebook', 'EPUB', 'T', NULL, NULL, '" + LOCATOR + "', 0.75, 'h3-time', 't')");
  // h2 and h3 have no binding, but their cached cloud rows let them be resolved to a cloud id.
  // Without these rows they would be refused as unbound, like "nowhere" below, and the history
  // lookup would not be reached.
  exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, resource_sync_policy, cloud_file_state, updated_at) VALUES ('acc', 'h2', 'ebook', 'EPUB', 'T', "
       "'BOOK_FILE', 'READY', 't'), ('acc', 'h3', 'ebook', 'EPUB', 'T', 'BOOK_FILE', 'READY', 't')");
  // h1 was deleted under "acc", so its history row gives the position and the time. A whole number
  // is written with its decimal point, 1.0.
  const std::string from_history = freeze({.id = "e2", .sequence = 2, .type = "reading_progress", .entity_id = "h1"});
  EXPECT_NE(from_history.find("\"occurredAt\":\"2025-04-01T00:00:00+00:00\",\"progression\":1.0}"),
            std::string::npos)
      << from_history;
  // The only history of h2 belongs to "someone" and may not be used. The event brings no time
  // either, and for an upsert the creation time does not stand in for a reading time.
  EXPECT_EQ(freeze({.id = "e3", .sequence = 3, .type = "reading_progress", .entity_id = "h2"}),
            "error: 进度缺少真实阅读时间");
  EXPECT_NE(freeze({.id = "e4", .sequence = 4, .type = "reading_progress", .entity_id = "h3"}).find("h3-time"),
            std::string::npos);

  add_publication("p5");
  bind("acc", "c5", "p5");
  // p5 has neither a position nor a history. A delete may take its time from the event's creation,
  // unlike the upserts around it. The payload has no locator member, so the whole object serves as
  // the locator, with progression 0.0.
  EXPECT_EQ(freeze({.id = "e5", .sequence = 5, .type = "reading_progress", .entity_id = "p5", .operation = "delete",
                    .payload = "{\"a\":1}", .created_at = "2025-06-06T00:00:00+00:00"}),
            "{\"engineRevision\":\"\",\"locator\":{\"a\":1},\"occurredAt\":\"2025-06-06T00:00:00+00:00\","
            "\"progression\":0.0}");
  // This upsert passes because its payload names a time, which is kept with its leading space. The
  // array is used as the locator unchanged, and the integer 1 becomes 1.0.
  EXPECT_EQ(freeze({.id = "e6", .sequence = 6, .type = "reading_progress", .entity_id = "p5",
                    .payload = "{\"occurredAt\":\" 2025-07-07\",\"progression\":1,\"locator\":[7]}"}),
            "{\"engineRevision\":\"\",\"locator\":[7],\"occurredAt\":\" 2025-07-07\",\"progression\":1.0}");
  // A time of spaces counts as no time.
  EXPECT_EQ(freeze({.id = "e7", .sequence = 7, .type = "reading_progress", .entity_id = "p5",
                    .payload = "{\"occurredAt\":\"  \"}"}),
            "error: 进度缺少真实阅读时间");
  EXPECT_EQ(freeze({.id = "e8", .sequence = 8, .type = "reading_progress", .entity_id = "nowhere"}),
            "error: 进度作品尚未绑定");
}

TEST_F(sync_push_payloads, notes_carry_cloud_ids_their_image_blob_and_mark_their_image_for_upload) {
  add_note("n1", "p1", LOCATOR);
  // Tags that cannot be parsed become an empty list instead of failing the note.
  exec("UPDATE reader_note SET quote_text = 'q', note_text = 'b', tags_json = 'not json', updated_at = "
       "'2025-08-08T00:00:00+00:00' WHERE id = 'n1'");
  const std::string payload = freeze({.id = "e1", .type = "annotation", .entity_id = "n1"});
  const std::string cloud_note = text("SELECT cloud_entity_id FROM reader_entity_binding WHERE local_entity_id = 'n1'");
  // The locator is read back from the frozen payload, so this comparison covers the other members
  // and their order. The query needs no condition, as only one event exists so far.
  EXPECT_EQ(payload, "{\"annotationId\":\"" + cloud_note +
                         "\",\"annotationType\":\"note\",\"attachmentBlobId\":null,\"body\":\"b\","
                         "\"cloudPublicationId\":\"c1\",\"color\":\"yellow\",\"excerpt\":\"q\",\"locator\":" +
                         text("SELECT json_extract(prepared_payload_json, '$.locator') FROM reader_sync_outbox") +
                         ",\"occurredAt\":\"2025-08-08T00:00:00+00:00\",\"tags\":[],\"targetType\":\"text\"}");
  EXPECT_EQ(last_.entity_id, cloud_note);
  EXPECT_EQ(count("SELECT count(*) FROM reader_annotation_attachment_binding"), 0) << "the note has no image";

  add_note("n2", "p1", LOCATOR);
  // From here n2 has an image but no blob id, the state in which an upload is still owed.
  exec("UPDATE reader_note SET image_relative_path = 'reader-notes/images/a.png', image_content_sha256 = "
       "'abc' WHERE id = 'n2'");
  // A deleted note needs no image on the server, so this freeze must not mark one for upload.
  freeze({.id = "e2", .sequence = 2, .type = "annotation", .entity_id = "n2", .operation = "delete"});
  EXPECT_EQ(count("SELECT count(*) FROM reader_annotation_attachment_binding"), 0) << "not for a delete";
  freeze({.id = "e3", .sequence = 3, .type = "annotation", .entity_id = "n2"});
  // The freeze marks the image as pending but leaves the hash NULL, although the note itself holds
  // 'abc'.
  EXPECT_EQ(text("SELECT pending_upload || '|' || COALESCE(content_sha256, 'null') FROM "
                 "reader_annotation_attachment_binding WHERE local_annotation_id = 'n2'"),
            "1|null");
  // Puts the row in the state after an upload: nothing pending and blob 42 known. The next freeze
  // has to send 42 and reuse the row, so the count stays at one.
  exec("UPDATE reader_annotation_attachment_binding SET pending_upload = 0, attachment_blob_id = 42");
  const std::string with_blob = freeze({.id = "e4", .sequence = 4, .type = "annotation", .entity_id = "n2"});
  EXPECT_NE(with_blob.find("\"attachmentBlobId\":42"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM reader_annotation_attachment_binding"), 1);

  EXPECT_EQ(freeze({.id = "e5", .sequence = 5, .type = "annotation", .entity_id = "gone",
                    .payload = "{\"x\":1}"}),
            "{\"x\":1}") << "no note: the event's own payload, without an occurrence time";
  // A note that exists is not enough; its publication must be bound as well. The fallback to the
  // event's payload applies only when the note is gone.
  add_publication("p9");
  add_note("n9", "p9", LOCATOR);
  EXPECT_EQ(freeze({.id = "e6", .sequence = 6, .type = "annotation", .entity_id = "n9"}), "error: 标注作品尚未绑定");
}

TEST_F(sync_push_payloads, activity_is_named_by_its_cloud_publication) {
  // Missing members are filled in: the date becomes 1970-01-01 and both counts 0, while the given
  // historyEpoch stays.
  EXPECT_EQ(freeze({.id = "e1", .type = "reading_statistic", .entity_id = "p1",
                    .payload = "{\"historyEpoch\":3}"}),
            "{\"activityDate\":\"1970-01-01\",\"cloudPublicationId\":\"c1\",\"historyEpoch\":3,\"sessionCount\":0,"
            "\"totalSeconds\":0}");
  // The publication is taken from the first part of the entity id, and LEGACY_UNDATED is replaced
  // by 1970-01-01. Unlike a statistic, a component gets no sessionCount added.
  EXPECT_EQ(freeze({.id = "e2", .sequence = 2, .type = "activity_component", .entity_id = "p1:dev:2025-01-01:0",
                    .payload = "{\"activityDate\":\"LEGACY_UNDATED\",\"totalSeconds\":60}"}),
            "{\"activityDate\":\"1970-01-01\",\"cloudPublicationId\":\"c1\",\"totalSeconds\":60}");
  EXPECT_EQ(last_.entity_id, "c1");
  // The entity id starts with "other", which is not bound, yet the event resolves to c1: a
  // publicationId in the payload takes precedence over the id's first part.
  freeze({.id = "e3", .sequence = 3, .type = "activity_component", .entity_id = "other:dev:2025-01-02:0",
          .payload = "{\"publicationId\":\"p1\",\"activityDate\":\"2025-01-02\"}"});
  EXPECT_EQ(last_.entity_id, "c1") << "two components of one publication share the server entity id";
  EXPECT_EQ(freeze({.id = "e4", .sequence = 4, .type = "activity_component", .entity_id = "px:dev:d:0"}),
            "error: 统计作品尚未绑定");
  EXPECT_EQ(freeze({.id = "e5", .sequence = 5, .type = "reading_statistic", .entity_id = "px"}),
            "error: 统计作品尚未绑定");
}

TEST_F(sync_push_payloads, preference_documents_must_read_and_exist) {
  // No preference row exists yet, so only the fact of a refusal is checked; the prefix "error: "
  // is seven characters long.
  EXPECT_EQ(freeze({.id = "e1", .type = "preference", .entity_id = "reader"}).substr(0, 7), "error: ");
  exec("INSERT INTO reader_roaming_preference (owner_key, account_id, value_json, field_versions_json, updated_at) "
       "VALUES ('ACCOUNT:acc', 'acc', '{bad', '{}', 't')");
  EXPECT_EQ(freeze({.id = "e2", .sequence = 2, .type = "preference", .entity_id = "reader"}),
            "error: LOCAL_PREFERENCE_INVALID");
  // The value is now readable and the versions are broken instead. Both documents are needed for
  // the payload, so either one gives the same error.
  exec("UPDATE reader_roaming_preference SET value_json = '{}', field_versions_json = 'x'");
  EXPECT_EQ(freeze({.id = "e3", .sequence = 3, .type = "preference", .entity_id = "reader"}),
            "error: LOCAL_PREFERENCE_INVALID");
}

}  // namespace
}  // namespace brelm
