// Golden JSON of every result record, one table per record family: the exact text the web interface receives,
// with the key order, the nulls of absent values, empty lists, paths, escaping and number forms.
#include <limits>

#include <gtest/gtest.h>

#include "core/records/account_records.hpp"
#include "core/records/cloud_records.hpp"
#include "core/records/content_records.hpp"
#include "core/records/library_records.hpp"
#include "core/records/notes_records.hpp"
#include "core/records/online_records.hpp"
#include "core/records/sync_records.hpp"

namespace brelm {
namespace {

// Rows of expected JSON, matched byte for byte against what the record writers produce. Each test
// fills records with sample values and passes a list of rows to expect_goldens; written() turns a
// record into text while that list is being built, so its own check runs before a row is compared.
// `written` owns its text because the function returns a temporary, while `expected` points at a
// literal. `record` only labels failures.
struct Golden {
  const char* record;
  std::string written;
  const char* expected;
};

// The result text, checked to be the same whether written straight into a buffer or through the JSON tree.
template <class T>
std::string written(const T& r) {
  // This text is the one handed back, so the goldens pin the direct writer; the tree writer is
  // tied to them through the equality below.
  const std::string direct = write_record_text(r);
  // A non-fatal check is needed here: the ASSERT macros return without a value and do not compile
  // in a function that returns a string.
  EXPECT_EQ(direct, to_json_text(write_record(r)));
  return direct;
}

void expect_goldens(const std::vector<Golden>& table) {
  // EXPECT lets the loop go on after a mismatch, so one run reports each differing row under its
  // label.
  for (const auto& g : table) EXPECT_EQ(g.written, g.expected) << g.record;
}

// Progress, cover path, page count, last opening and shelves stay at their defaults, which the
// golden expects as 0, null, null, null and an empty list. The content test reuses this record, so
// a change here alters its expected text too.
PublicationSummary never_read_summary() {
  PublicationSummary p;
  p.id = "p1";
  p.kind = "ebook";
  p.format = "EPUB";
  // Holds a quote, a backslash followed by the letter t, a real line feed, Chinese characters and
  // a slash. The first three must come out escaped, while the Chinese text and the slash pass
  // through as they are.
  p.title = "T\"i\\t\nle 中文/";
  // An empty string is still a value and is written as "", not as null.
  p.author = "";
  p.cover_source = "UNKNOWN";
  p.source_path = "/data/Brelm-Reader/library/p1/book.epub";
  p.source_file_name = "book.epub";
  p.created_at = "2026-01-02T03:04:05Z";
  return p;
}

PublicationSummary read_summary() {
  PublicationSummary p = never_read_summary();
  p.title = "Read";
  p.author = "A";
  p.progress = 0.25;
  // 0xFF cannot occur in UTF-8. The writer puts U+FFFD in its place, the bytes EF BF BD, and the
  // expected row spells this one part as an ordinary literal because hex escapes do not work
  // inside a raw one.
  p.cover_path = std::string("/data/c\xFF.jpg");
  p.cover_source = "EMBEDDED";
  p.page_count = 321;
  p.last_opened_at = "2026-02-03T04:05:06.789Z";
  p.shelf_ids = {"s1", "s2"};
  return p;
}

// Some rows go through builder functions, so their choices are pinned along with the layout: a
// failed import carries a message and a null candidate, a history conflict the candidate and a
// null message.
TEST(records_golden, library_family) {
  const ImportHistoryCandidate candidate{"old", "Old", "Au", "PDF", "CONTENT_HASH", true, 3, 3600};
  // Adjacent raw literals join into one text, so the line breaks between them add nothing. In the
  // saturating row, 18446744073709551614 + 5 would wrap to 3 in 64 bits; the expected total stops
  // at 18446744073709551615 instead. The same row passes 128 << 20 bytes and expects 128 back as
  // maxMb. A tab without a fingerprint keeps its key, with null as the value.
  expect_goldens({
      {"PublicationSummary never read", written(never_read_summary()),
       R"({"id":"p1","kind":"ebook","format":"EPUB","title":"T\"i\\t\nle 中文/","author":"","progress":0,)"
       R"("coverPath":null,"coverSource":"UNKNOWN","sourcePath":"/data/Brelm-Reader/library/p1/book.epub",)"
       R"("sourceFileName":"book.epub","pageCount":null,"createdAt":"2026-01-02T03:04:05Z","lastOpenedAt":null,)"
       R"("shelfIds":[],"fileUnavailable":false})"},
      {"PublicationSummary read", written(read_summary()),
       R"({"id":"p1","kind":"ebook","format":"EPUB","title":"Read","author":"A","progress":0.25,)"
       "\"coverPath\":\"/data/c\xEF\xBF\xBD.jpg\","
       R"("coverSource":"EMBEDDED","sourcePath":"/data/Brelm-Reader/library/p1/book.epub",)"
       R"("sourceFileName":"book.epub","pageCount":321,"createdAt":"2026-01-02T03:04:05Z",)"
       R"("lastOpenedAt":"2026-02-03T04:05:06.789Z","shelfIds":["s1","s2"],"fileUnavailable":false})"},
      {"Shelf",
       written(Shelf{"s1", "科幻", "#5F8F7F", "books", "comic", "2026-01-01T00:00:00Z",
                               "2026-01-02T00:00:00Z"}),
       R"({"id":"s1","name":"科幻","color":"#5F8F7F","icon":"books","publicationType":"comic",)"
       R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z"})"},
      {"ImportResult failed", written(failed_result("/in/x.doc", "不支持的格式: doc")),
       R"({"path":"/in/x.doc","status":"failed","publication":null,"historyCandidate":null,)"
       R"("message":"不支持的格式: doc"})"},
      {"ImportResult history_conflict", written(history_conflict_result("/in/y.pdf", candidate)),
       R"({"path":"/in/y.pdf","status":"history_conflict","publication":null,"historyCandidate":)"
       R"({"publicationId":"old","title":"Old","author":"Au","format":"PDF","matchKind":"CONTENT_HASH",)"
       R"("hasProgress":true,"noteCount":3,"totalReadingSeconds":3600},"message":null})"},
      {"ImportResult list", written(std::vector<ImportResult>{}), "[]"},
      {"ReaderOpenPayload",
       written(ReaderOpenPayload{"p1", "T", "A", "TXT", std::nullopt, R"({"offset":3})", "fp-1"}),
       R"({"publicationId":"p1","title":"T","author":"A","format":"TXT","coverPath":null,)"
       R"("locatorJson":"{\"offset\":3}","fingerprint":"fp-1"})"},
      {"ManagedFileFingerprint", written(ManagedFileFingerprint{1700000000123, 42}),
       R"({"modifiedMillis":1700000000123,"sizeBytes":42})"},
      {"CacheInfo saturating",
       written(make_cache_info(std::numeric_limits<std::uint64_t>::max() - 1, 5, 2, 128ull << 20)),
       R"({"memoryBytes":18446744073709551614,"diskBytes":5,"totalBytes":18446744073709551615,)"
       R"("fileCount":2,"maxMb":128})"},
      {"DataPaths", written(make_data_paths("/home/u/.local/share/Brelm-Reader")),
       R"({"dataDirectory":"/home/u/.local/share/Brelm-Reader",)"
       R"("libraryDirectory":"/home/u/.local/share/Brelm-Reader/library",)"
       R"("databasePath":"/home/u/.local/share/Brelm-Reader/reader.sqlite3"})"},
      {"AppPlatform", written(AppPlatform{"Linux", "x64", "Linux x64"}),
       R"({"operatingSystem":"Linux","architecture":"x64","displayName":"Linux x64"})"},
      {"tab fingerprints", to_json_text(write_tab_fingerprints({{"a", "fa"}, {"gone", std::nullopt}})),
       R"({"a":"fa","gone":null})"},
  });
}

TEST(records_golden, content_family) {
  PublicationContent epub;
  epub.publication = never_read_summary();
  epub.publication.title = "E";
  // Copied before the text fields are filled, so `epub` keeps null text, empty lists and null
  // progress while both share the publication titled E.
  PublicationContent txt = epub;
  txt.text_content = "第一章\n正文";
  txt.text_chapters = {TxtChapterDto{"第一章", 0.0, 0, 1, "strict"}};
  txt.progress = ReadingProgress{"p1", "{}", 0.5, "2026-01-01T00:00:00Z"};
  txt.file = ManagedFileFingerprint{1700000000123, 18};
  // The TXT row compares only from the textContent key on, since the EPUB row already checks the
  // publication part. If that key vanished, find would return npos and substr would throw
  // std::out_of_range rather than compare a wrong piece. In the last row NaN, which JSON cannot
  // express, is expected as null. The spine href keeps its %20: the writer does not decode it.
  expect_goldens({
      {"PublicationContent EPUB", written(epub),
       R"({"publication":{"id":"p1","kind":"ebook","format":"EPUB","title":"E","author":"","progress":0,)"
       R"("coverPath":null,"coverSource":"UNKNOWN","sourcePath":"/data/Brelm-Reader/library/p1/book.epub",)"
       R"("sourceFileName":"book.epub","pageCount":null,"createdAt":"2026-01-02T03:04:05Z",)"
       R"("lastOpenedAt":null,"shelfIds":[],"fileUnavailable":false},"textContent":null,"textChapters":[],)"
       R"("comicPages":[],)"
       R"("comicVolumes":[],"progress":null,"epubPackage":null,"file":null})"},
      {"PublicationContent TXT tail", written(txt).substr(written(txt).find("\"textContent\"")),
       R"("textContent":"第一章\n正文","textChapters":[{"title":"第一章","progression":0,"startOffset":0,)"
       R"("level":1,"confidence":"strict"}],"comicPages":[],"comicVolumes":[],"progress":)"
       R"({"publicationId":"p1","locatorJson":"{}","progression":0.5,"updatedAt":"2026-01-01T00:00:00Z"},)"
       R"("epubPackage":null,"file":{"modifiedMillis":1700000000123,"sizeBytes":18}})"},
      {"EpubPackageSummary",
       written(EpubPackageSummary{"OPS/p.opf", {1700000000123, 4096}, {{"c1", "c%201.xhtml", "text/html", false}}}),
       R"({"packagePath":"OPS/p.opf","file":{"modifiedMillis":1700000000123,"sizeBytes":4096},)"
       R"("spine":[{"idref":"c1","href":"c%201.xhtml","mediaType":"text/html","linear":false}]})"},
      {"ComicPageDto", written(ComicPageDto{7, "p1:0:003.jpg", 1200, 1800}),
       R"({"index":7,"path":"p1:0:003.jpg","width":1200,"height":1800})"},
      {"ComicVolumeDto", written(ComicVolumeDto{"v1", "卷一", 0, 0, 24}),
       R"({"id":"v1","title":"卷一","index":0,"startPageIndex":0,"pageCount":24})"},
      {"ReadingProgress non-finite",
       written(ReadingProgress{"p", "{}", std::numeric_limits<double>::quiet_NaN(), "t"}),
       R"({"publicationId":"p","locatorJson":"{}","progression":null,"updatedAt":"t"})"},
  });
}

TEST(records_golden, notes_family) {
  ReaderNote note;
  note.id = "n1";
  note.publication_id = "p1";
  note.publication_type = "comic";
  note.format = "DIR";
  note.publication_title = "漫画";
  note.publication_author = "作者";
  note.annotation_kind = "note";
  note.target_kind = "page";
  // Stored JSON text is written as a string with its quotes escaped, not as a nested object, so
  // whoever receives it has to parse it a second time.
  note.locator_json = "{\"page\":2}";
  note.quote_text = "";
  note.note_text = "tab\there\x01";
  note.image_path = std::filesystem::path("/data/reader-notes/images/n1.png");
  note.color = "pink";
  note.created_at = "c";
  note.updated_at = "u";
  // ReadingStatistic is filled by position, and the nullopt in sixth place is its coverPath. An
  // optional record without a value is written as a bare null, as the last row shows.
  expect_goldens({
      {"ReaderNote", written(note),
       R"({"id":"n1","publicationId":"p1","publicationType":"comic","format":"DIR","publicationTitle":"漫画",)"
       R"("publicationAuthor":"作者","coverPath":null,"annotationKind":"note","targetKind":"page",)"
       R"("locatorJson":"{\"page\":2}","quoteText":"","noteText":"tab\there\u0001","tags":[],)"
       R"("imagePath":"/data/reader-notes/images/n1.png","color":"pink","createdAt":"c","updatedAt":"u",)"
       R"("inLibrary":false})"},
      {"ReadingStatistic",
       written(ReadingStatistic{"p1", "ebook", "PDF", "T", "A", std::nullopt, 3600, 4, "f", "l", true}),
       R"({"publicationId":"p1","publicationType":"ebook","format":"PDF","title":"T","author":"A",)"
       R"("coverPath":null,"totalSeconds":3600,"sessionCount":4,"firstReadAt":"f","lastReadAt":"l",)"
       R"("inLibrary":true})"},
      {"ReadingActivity", written(ReadingActivity{"p1", "2026-03-04", 90, 1}),
       R"({"publicationId":"p1","activityDate":"2026-03-04","totalSeconds":90,"sessionCount":1})"},
      {"ExportStatus", written(ExportStatus{"t1", "FAILED", 10, 20, 2, "EXPORT_IO"}),
       R"({"taskId":"t1","phase":"FAILED","copiedBytes":10,"totalBytes":20,"fileCount":2,"errorKey":"EXPORT_IO"})"},
      {"ExportStatus none", written(std::optional<ExportStatus>{}), "null"},
  });
}

TEST(records_golden, account_family) {
  FreshAccountFacts facts;
  facts.account_id = "1001";
  facts.user_name = "reader";
  // A space, an ideographic space (U+3000) and another space. The golden expects displayName to be
  // "reader", so a nick name made up of such whitespace counts as blank and the user name takes
  // its place; a check for ASCII spaces alone would miss the middle character.
  facts.nick_name = " \xE3\x80\x80 ";
  facts.email = "r@example.com";
  facts.permissions = {"reader_login", "reader_sync"};
  facts.can_auto_sync = true;
  // This is 5 * 2^30 bytes, above the 4294967295 that 32 unsigned bits can hold, so a narrowing on
  // the way to the text would show.
  facts.quota_bytes = 5368709120;
  facts.used_bytes = 1;
  facts.reserved_bytes = 2;
  // In the cached row the avatar file path fills avatarUrl, and what the builder is not given
  // stays empty: null user name and email, quota 0. PreparedImage writes its bytes as decimal
  // numbers, so 0xFF, 0xD8, 0x00 become 255, 216, 0. ReaderProfileInput writes null for an unset
  // field rather than dropping the key.
  expect_goldens({
      {"ReaderAccountDto signed out", written(signed_out_reader_account()),
       R"({"signedIn":false,"accountId":null,"userName":null,"displayName":null,"email":null,"avatarUrl":null,)"
       R"("profileBio":null,"permissions":[],"syncEnabled":false,"canAutoSync":false,"canTransferBooks":false,)"
       R"("quotaBytes":0,"usedBytes":0,"reservedBytes":0,"offline":false})"},
      {"ReaderAccountDto fresh, blank nick name", written(fresh_reader_account(facts)),
       R"({"signedIn":true,"accountId":"1001","userName":"reader","displayName":"reader",)"
       R"("email":"r@example.com","avatarUrl":null,"profileBio":null,"permissions":["reader_login","reader_sync"],)"
       R"("syncEnabled":false,"canAutoSync":true,"canTransferBooks":true,"quotaBytes":5368709120,"usedBytes":1,)"
       R"("reservedBytes":2,"offline":false})"},
      {"ReaderAccountDto cached",
       written(cached_reader_account("1001", "小明", std::filesystem::path("/d/reader-avatars/1001/a.jpg"),
                                               {"reader_login"})),
       R"({"signedIn":true,"accountId":"1001","userName":null,"displayName":"小明","email":null,)"
       R"("avatarUrl":"/d/reader-avatars/1001/a.jpg","profileBio":null,"permissions":["reader_login"],)"
       R"("syncEnabled":false,"canAutoSync":false,"canTransferBooks":true,"quotaBytes":0,"usedBytes":0,)"
       R"("reservedBytes":0,"offline":true})"},
      {"ReaderLoginSecurityDto", written(ReaderLoginSecurityDto{"captcha", 604800}),
       R"({"loginSecurityMode":"captcha","tokenValiditySeconds":604800})"},
      {"ReaderCaptchaDto", written(ReaderCaptchaDto{"c1", "data:image/png;base64,AA==", 120}),
       R"({"captchaId":"c1","image":"data:image/png;base64,AA==","expiresIn":120})"},
      {"ReaderEmailCodeDto", written(ReaderEmailCodeDto{"e1", "r***@example.com", 300}),
       R"({"emailCodeId":"e1","maskedEmail":"r***@example.com","expiresIn":300})"},
      {"PreparedImage", written(PreparedImage{{0xFF, 0xD8, 0x00}, "image/jpeg"}),
       R"({"bytes":[255,216,0],"mimeType":"image/jpeg"})"},
      {"ReaderProfileInput body {}", written(ReaderProfileInput{}),
       R"({"nickName":null,"avatar":null,"profileBio":null})"},
      {"ReaderProfileInput body nickName", written(ReaderProfileInput{"N", std::nullopt, std::nullopt}),
       R"({"nickName":"N","avatar":null,"profileBio":null})"},
  });
}

TEST(records_golden, sync_family) {
  // The counts agree with each other: 3 local publications are 1 strong match plus 2 local only,
  // and 4 in the cloud are the same match plus 3 cloud only. They are given by position, so their
  // order must follow the record's members.
  BootstrapSummaryDto summary{"1001", 3, 4, 1, 2, 3, 2, 1, 0,
                              {BootstrapFilenameConflictDto{"l1", "c1", "a.epub", "A", "A*", "READY"}}};
  ReaderSyncStatusDto awaiting;
  awaiting.account_id = "1001";
  awaiting.phase = "AWAITING_CONFIRMATION";
  awaiting.pending_event_count = 2;
  awaiting.last_attempt_at = "2026-01-01T00:00:00Z";
  awaiting.bootstrap_summary = summary;
  // The four empty optionals are the three resolution fields and localJson. remoteJson stays a
  // string with escaped quotes, and a serverSeq of -7 must keep its sign.
  ReaderSyncConflictDto conflict{"k1", "PROGRESS", "p1", "REMOTE_PROGRESS_CANDIDATE", std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, R"({"progression":0.5})", -7, "t"};
  expect_goldens({
      {"ReaderSyncStatusDto logged out", written(logged_out_sync_status()),
       R"({"accountId":null,"phase":"LOGGED_OUT","pendingEventCount":0,"pendingConflictCount":0,)"
       R"("actionRequiredConflictCount":0,"retryCount":0,"nextRetryAt":null,"lastErrorKey":null,)"
       R"("lastAttemptAt":null,"lastSuccessAt":null,"bootstrapSummary":null,"openBookConflictCount":0})"},
      {"ReaderSyncStatusDto awaiting", written(awaiting),
       R"({"accountId":"1001","phase":"AWAITING_CONFIRMATION","pendingEventCount":2,"pendingConflictCount":0,)"
       R"("actionRequiredConflictCount":0,"retryCount":0,"nextRetryAt":null,"lastErrorKey":null,)"
       R"("lastAttemptAt":"2026-01-01T00:00:00Z","lastSuccessAt":null,"bootstrapSummary":{"accountId":"1001",)"
       R"("localPublicationCount":3,"cloudPublicationCount":4,"strongMatchCount":1,"localOnlyCount":2,)"
       R"("cloudOnlyCount":3,"readyEbookCount":2,"comicShadowCount":1,"weakMatchCount":0,"filenameConflicts":)"
       R"([{"localPublicationId":"l1","cloudPublicationId":"c1","sourceFileName":"a.epub","localTitle":"A",)"
       R"("cloudTitle":"A*","cloudFileState":"READY"}]},"openBookConflictCount":0})"},
      {"ReaderSyncConflictDto", written(conflict),
       R"({"conflictId":"k1","entityType":"PROGRESS","entityId":"p1","conflictKind":"REMOTE_PROGRESS_CANDIDATE",)"
       R"("resolutionEventId":null,"resolutionStatus":null,"resolutionErrorKey":null,"localJson":null,)"
       R"("remoteJson":"{\"progression\":0.5}","serverSeq":-7,"createdAt":"t"})"},
  });
}

TEST(records_golden, cloud_family) {
  // Fields not set here show their defaults in the golden, among them localReady false, both
  // package counts 0, an empty author and fileResolution LOCAL, even though localPublicationId is
  // null.
  CloudPublicationProjectionDto cloud_only;
  cloud_only.publication_type = "ebook";
  cloud_only.cloud_publication_id = "c9";
  cloud_only.format = "EPUB";
  cloud_only.title = "Cloud";
  cloud_only.cover_blob_id = "55";
  cloud_only.shelf_names = {"A", "B"};
  // One third has no finite binary or decimal form; the writer gives 0.3333333333333333, sixteen
  // digits that read back as the same double.
  cloud_only.progression = 1.0 / 3;
  cloud_only.size_bytes = 1024;
  cloud_only.resource_sync_policy = "BOOK_FILE";
  cloud_only.cloud_file_state = "READY";
  cloud_only.entity_version = 3;
  // This is 2^53 + 1, the first whole number a double cannot hold. Had it passed through floating
  // point, the text would end in 992 instead of 993.
  cloud_only.server_seq = 9007199254740993;
  expect_goldens({
      {"ReaderTransferTaskDto",
       written(ReaderTransferTaskDto{"t1", "c1", "UPLOAD", "ERROR", 100, 18, "INTERRUPTED", "u"}),
       R"({"taskId":"t1","cloudPublicationId":"c1","direction":"UPLOAD","state":"ERROR","bytesTotal":100,)"
       R"("bytesCompleted":18,"errorKey":"INTERRUPTED","updatedAt":"u"})"},
      {"CloudPublicationProjectionDto cloud only", written(cloud_only),
       R"({"localReady":false,"packageCount":0,"localPackageCount":0,"publicationType":"ebook",)"
       R"("cloudPublicationId":"c9","localPublicationId":null,"format":"EPUB","title":"Cloud","author":"",)"
       R"("coverBlobId":"55","coverPath":null,"shelfNames":["A","B"],"progression":0.3333333333333333,)"
       R"("lastReadAt":null,"sizeBytes":1024,"resourceSyncPolicy":"BOOK_FILE","cloudFileState":"READY",)"
       R"("entityVersion":3,"serverSeq":9007199254740993,"fileResolution":"LOCAL","cloudEditionDiffers":false})"},
      {"PrivateBlobResponse", written(PrivateBlobResponse{77, "COVER", "ab12", 5, std::nullopt}),
       R"({"blobId":77,"blobType":"COVER","sha256":"ab12","sizeBytes":5,"mimeType":null})"},
  });
}

TEST(records_golden, online_family) {
  OnlineImportSourceDto source;
  source.source_id = "src";
  source.source_kind = "S3";
  source.display_name = "Bucket";
  // The stored text is parsed, so config is written as an object and not as an escaped string. Its
  // keys stay in the order of the text, region before bucket.
  source.config = read_stored_config(R"({"region":"eu","bucket":"b","pathStyle":true})");
  source.state = "ACTIVE";
  source.auth_state = "READY";
  source.capabilities = source_capabilities("S3");
  source.updated_at = "u";
  OnlineImportTaskDto task;
  task.task_id = "t";
  task.source_kind = "URL";
  // Splits one stored object in two: remoteDisplayName becomes the task's name, and what is left,
  // {"existingId":"p2"}, becomes the decision summary without the name repeated in it.
  const auto parts = split_decision_context(R"({"remoteDisplayName":"x.epub","existingId":"p2"})");
  task.remote_display_name = parts.remote_display_name;
  task.decision_summary = parts.decision_summary;
  task.state = "WAITING_CONFLICT";
  task.bytes_downloaded = 10;
  task.updated_at = "u";
  OnlineBrowsePage page;
  // The reference for a prefix is itself a small JSON text, {"prefix":"books/"}, carried as a
  // string, so its quotes are escaped in remoteId. The directory has neither format nor size.
  page.records = {OnlineRemoteItem{s3_prefix_remote_ref("books/"), "books", "directory", std::nullopt,
                                   std::nullopt}};
  // Of the paging values only total is set; pageNum 1 and pageSize 50 in the golden come from the
  // record's defaults.
  page.total = 1;
  // Zero and null are kept apart in the task row: attemptCount is 0 by default, while an unset
  // recoveryAttemptCount is null. bytesTotal is null although 10 bytes have arrived.
  expect_goldens({
      {"OnlineImportSourceDto", written(source),
       R"({"sourceId":"src","sourceKind":"S3","displayName":"Bucket","config":{"region":"eu","bucket":"b",)"
       R"("pathStyle":true},"state":"ACTIVE","authState":"READY","credentialExpiresAt":null,)"
       R"("allowInsecureHttp":false,"capabilities":{"canBrowse":true,"canSearch":true,)"
       R"("requiresAuthorization":false},"updatedAt":"u"})"},
      {"OnlineImportTaskDto", written(task),
       R"({"taskId":"t","sourceKind":"URL","sourceDisplayName":null,"remoteDisplayName":"x.epub",)"
       R"("state":"WAITING_CONFLICT","bytesDownloaded":10,"bytesTotal":null,"detectedFormat":null,)"
       R"("errorKey":null,"warningKey":null,"retryable":false,"attemptCount":0,)"
       R"("decisionSummary":{"existingId":"p2"},"credentialExpiresAt":null,"cancelRequestedAt":null,)"
       R"("updatedAt":"u","completedAt":null,"recoveryState":null,"recoveryErrorKey":null,)"
       R"("recoveryAttemptCount":null,"nextRecoveryAt":null})"},
      {"OnlineBrowsePage", written(page),
       R"({"records":[{"remoteId":"{\"prefix\":\"books/\"}","displayName":"books","itemKind":"directory",)"
       R"("format":null,"sizeBytes":null}],"total":1,"pageNum":1,"pageSize":50,"nextCursor":null,)"
       R"("truncated":false})"},
  });
}

}  // namespace
}  // namespace brelm
