// The argument records as the host reads them: object and array forms, defaults, and the exact refusal texts
// (missing field, wrong type, out of range, wrong length, repeated key), with secrets never echoed.
#include <gtest/gtest.h>

#include "core/records/account_records.hpp"
#include "core/records/content_records.hpp"
#include "core/records/notes_records.hpp"
#include "core/records/online_records.hpp"
#include "core/records/sync_records.hpp"

namespace brelm {
namespace {

// Reduces a read to one string, so that success and refusal can be compared the same way in a
// table. The record itself is dropped: a row that expects "ok" shows that the input is accepted,
// not which values came out of it. Values are checked through `read_ok` instead.
template <class T>
std::string outcome(std::string_view text) {
  auto r = read_record_text<T>(text);
  // `error()` is asked for only on the failed branch, since a successful result holds no error
  // text.
  return r ? "ok" : r.error();
}

// Returns the record for tests that look at its values. A failed read is recorded with EXPECT,
// because gtest's ASSERT macros return without a value and cannot be used in a function that
// returns T. T must therefore have a default constructor.
template <class T>
T read_ok(std::string_view text) {
  auto r = read_record_text<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  // After a failed read the test carries on with a default record, so later value checks may fail
  // too; the first message, with the input and the refusal, is the one to read.
  return r ? *r : T{};
}

// One row of the refusal table. `expected` is compared as a whole string, so a change to a single
// quote or backtick in a refusal text breaks its row.
struct Case {
  // Every `outcome<T>` has this same signature, whatever T is, which lets rows for different
  // record types share one array.
  std::string (*read)(std::string_view);
  const char* input;
  const char* expected;  // "ok" when the record is read
};

// The array form is read by position: `tags` is the twelfth element and `color` the thirteenth.
// Here "yellow" lands twelfth, so the refusal is about its type and not about the length.
constexpr const char* NOTE_12 =
    R"(["n","p","ebook","EPUB","T","A","highlight","text","{}","q","t","yellow"])";
// This ends after the note text. `tags` can be defaulted, so it fills the twelfth place, and the
// read stops at `color`. The refusal therefore says length 12 although only 11 elements were sent.
constexpr const char* NOTE_11 = R"(["n","p","ebook","EPUB","T","A","highlight","text","{}","q","t"])";

// A short array is refused with the count of places filled before the first one that has no
// default: `["s",null]` stops at 2 for BrowseRequest, while `["s",null,null]` is read. An optional
// field may be left out of an object, yet in ReaderLoginInput's array form it must be present as
// null. Unknown object keys do not cause a refusal; a missing field beside them does.
TEST(records_readers, refusal_texts_of_every_argument_record) {
  // A default covers an absent key, not a null one: `pageNum` and `allowInsecureHttp` refuse null.
  // `config` is the reverse, since null is accepted but the key must be there. An integer is
  // accepted for f64, but 2.0 is refused for u64 even though it is whole. In the login and
  // register records some refusals name only the type, "integer", where `captchaId` shows the
  // value as well.
  const Case cases[] = {
      // SaveProgressInput
      {outcome<SaveProgressInput>, R"({"publicationId":"p","locatorJson":"{}","progression":1})", "ok"},
      {outcome<SaveProgressInput>, R"(["p","{}",0.5])", "ok"},
      {outcome<SaveProgressInput>, R"(["p","{}"])",
       "invalid length 2, expected struct SaveProgressInput with 3 elements"},
      {outcome<SaveProgressInput>, R"(["p","{}",0.5,1])", "invalid length 4, expected fewer elements in array"},
      {outcome<SaveProgressInput>, R"("p")", "invalid type: string \"p\", expected struct SaveProgressInput"},
      {outcome<SaveProgressInput>, R"(3)", "invalid type: integer `3`, expected struct SaveProgressInput"},
      {outcome<SaveProgressInput>, R"(null)", "invalid type: null, expected struct SaveProgressInput"},
      {outcome<SaveProgressInput>, R"({"publicationId":"p","locatorJson":"{}","progression":"1"})",
       "invalid type: string \"1\", expected f64"},
      {outcome<SaveProgressInput>, R"({"locatorJson":"{}","progression":1,"extra":true})",
       "missing field `publicationId`"},
      {outcome<SaveProgressInput>, R"({"publicationId":"p","publicationId":"q","locatorJson":"{}","progression":1})",
       "duplicate field `publicationId`"},
      // RecordReadingTimeInput
      {outcome<RecordReadingTimeInput>, R"({"publicationId":"p","seconds":0,"startSession":true,"activityDate":"d"})",
       "ok"},
      {outcome<RecordReadingTimeInput>, R"({"publicationId":"p","seconds":-1,"startSession":true,"activityDate":"d"})",
       "invalid value: integer `-1`, expected u64"},
      {outcome<RecordReadingTimeInput>, R"({"publicationId":"p","seconds":2.5,"startSession":true,"activityDate":"d"})",
       "invalid type: floating point `2.5`, expected u64"},
      {outcome<RecordReadingTimeInput>, R"({"publicationId":"p","seconds":2.0,"startSession":true,"activityDate":"d"})",
       "invalid type: floating point `2.0`, expected u64"},
      {outcome<RecordReadingTimeInput>, R"({"publicationId":"p","seconds":1,"startSession":"yes","activityDate":"d"})",
       "invalid type: string \"yes\", expected a boolean"},
      {outcome<RecordReadingTimeInput>, R"(["p",1,false])",
       "invalid length 3, expected struct RecordReadingTimeInput with 4 elements"},
      // SaveReaderNoteInput
      // twelve elements put the colour where the tags belong
      {outcome<SaveReaderNoteInput>, NOTE_12, "invalid type: string \"yellow\", expected a sequence"},
      // an array that ends before `tags` still fails: `color` cannot be left out
      {outcome<SaveReaderNoteInput>, NOTE_11, "invalid length 12, expected struct SaveReaderNoteInput with 13 elements"},
      {outcome<SaveReaderNoteInput>,
       R"({"id":"n","publicationId":"p","publicationType":"ebook","format":"EPUB","publicationTitle":"T",)"
       R"("publicationAuthor":"A","annotationKind":"note","targetKind":"text","locatorJson":"{}","quoteText":"q",)"
       R"("noteText":"t","tags":null,"color":"blue"})",
       "invalid type: null, expected a sequence"},
      {outcome<SaveReaderNoteInput>,
       R"({"id":"n","publicationId":"p","publicationType":"ebook","format":"EPUB","publicationTitle":"T",)"
       R"("publicationAuthor":"A","annotationKind":"note","targetKind":"text","locatorJson":"{}","quoteText":"q",)"
       R"("noteText":"t"})",
       "missing field `color`"},
      // ReaderLoginInput
      {outcome<ReaderLoginInput>, R"({"userName":"u","password":"p"})", "ok"},
      {outcome<ReaderLoginInput>, R"(["u","p",null,null,null,null])", "ok"},
      {outcome<ReaderLoginInput>, R"(["u","p"])", "invalid length 2, expected struct ReaderLoginInput with 6 elements"},
      {outcome<ReaderLoginInput>, R"(["u","p",null,null,null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {outcome<ReaderLoginInput>, R"({"userName":"u"})", "missing field `password`"},
      {outcome<ReaderLoginInput>, R"({"captchaId":"c"})", "missing field `userName`"},
      {outcome<ReaderLoginInput>, R"({"userName":"u","password":12345})", "invalid type: integer, expected a string"},
      {outcome<ReaderLoginInput>, R"({"userName":"u","password":"p","emailCode":false})",
       "invalid type: boolean, expected a string"},
      {outcome<ReaderLoginInput>, R"({"userName":"u","password":"p","captchaId":7})",
       "invalid type: integer `7`, expected a string"},
      {outcome<ReaderLoginInput>, R"("my-password")", "invalid type: string, expected struct ReaderLoginInput"},
      // ReaderRegisterInput
      {outcome<ReaderRegisterInput>, R"(["u","p","p","N","e","i","c"])", "ok"},
      {outcome<ReaderRegisterInput>,
       R"({"userName":"u","password":"p","confirmPassword":"p","nickName":null,"email":"e","emailCodeId":"i","emailCode":"c"})",
       "invalid type: null, expected a string"},
      {outcome<ReaderRegisterInput>,
       R"({"userName":"u","password":"p","confirmPassword":"p","nickName":"N","emailCodeId":"i","emailCode":"c"})",
       "missing field `email`"},
      {outcome<ReaderRegisterInput>, R"(["u","p",999888,"N","e","i","c"])", "invalid type: integer, expected a string"},
      {outcome<ReaderRegisterInput>, R"(["u","p"])",
       "invalid length 2, expected struct ReaderRegisterInput with 7 elements"},
      // ReaderProfileInput
      {outcome<ReaderProfileInput>, R"({})", "ok"},
      {outcome<ReaderProfileInput>, R"([null,null])",
       "invalid length 2, expected struct ReaderProfileInput with 3 elements"},
      // ConfirmBootstrapInput and its decisions
      {outcome<ConfirmBootstrapInput>,
       R"({"localPublicationIds":["a"],"preferenceChoice":"local","publicationDecisions":[["l","c","SAME_BOOK","CURRENT"]]})",
       "ok"},
      {outcome<ConfirmBootstrapInput>, R"({"localPublicationIds":["a"],"preferenceChoice":"LOCAL"})",
       "missing field `publicationDecisions`"},
      {outcome<ConfirmBootstrapInput>,
       R"({"localPublicationIds":["a"],"preferenceChoice":"LOCAL","publicationDecisions":[["l","c"]]})",
       "invalid length 2, expected struct BootstrapPublicationDecision with 4 elements"},
      {outcome<ConfirmBootstrapInput>,
       R"({"localPublicationIds":["a"],"preferenceChoice":"LOCAL","publicationDecisions":[5]})",
       "invalid type: integer `5`, expected struct BootstrapPublicationDecision"},
      {outcome<ConfirmBootstrapInput>,
       R"({"localPublicationIds":[1],"preferenceChoice":"LOCAL","publicationDecisions":[]})",
       "invalid type: integer `1`, expected a string"},
      {outcome<ConfirmBootstrapInput>,
       R"({"localPublicationIds":[],"preferenceChoice":"LOCAL","publicationDecisions":[{"localPublicationId":"l"}]})",
       "missing field `cloudPublicationId`"},
      {outcome<ConfirmBootstrapInput>, R"([[],"LOCAL"])",
       "invalid length 2, expected struct ConfirmBootstrapInput with 3 elements"},
      // BrowseRequest
      {outcome<BrowseRequest>, R"(["s",null,null])", "ok"},
      {outcome<BrowseRequest>, R"(["s",null])", "invalid length 2, expected struct BrowseRequest with 5 elements"},
      {outcome<BrowseRequest>, R"(["s",null,null,1,2,3])", "invalid length 6, expected fewer elements in array"},
      {outcome<BrowseRequest>, R"({"sourceId":"s","pageNum":null})", "invalid type: null, expected u32"},
      {outcome<BrowseRequest>, R"({"sourceId":"s","pageNum":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {outcome<BrowseRequest>, R"({"sourceId":"s","pageNum":-1})", "invalid value: integer `-1`, expected u32"},
      {outcome<BrowseRequest>, R"({"pageNum":1,"extra":{}})", "missing field `sourceId`"},
      {outcome<BrowseRequest>, R"(true)", "invalid type: boolean `true`, expected struct BrowseRequest"},
      // SaveOnlineImportSourceInput
      {outcome<SaveOnlineImportSourceInput>, R"([null,"S3","B",{},null,false])",
       "invalid length 6, expected struct SaveOnlineImportSourceInput with 7 elements"},
      {outcome<SaveOnlineImportSourceInput>, R"({"sourceKind":"S3","displayName":"B"})", "missing field `config`"},
      {outcome<SaveOnlineImportSourceInput>, R"({"sourceKind":"S3","displayName":"B","config":null})", "ok"},
      {outcome<SaveOnlineImportSourceInput>,
       R"({"sourceKind":"S3","displayName":"B","config":{},"allowInsecureHttp":null})",
       "invalid type: null, expected a boolean"},
      {outcome<SaveOnlineImportSourceInput>, R"("AKIA-secret")",
       "invalid type: string, expected struct SaveOnlineImportSourceInput"},
      // StartOnlineImportInput
      {outcome<StartOnlineImportInput>, R"([null,"URL",null,"https://h/b.epub"])", "ok"},
      {outcome<StartOnlineImportInput>, R"([null,"URL",null])",
       "invalid length 3, expected struct StartOnlineImportInput with 6 elements"},
      {outcome<StartOnlineImportInput>, R"({"sourceKind":"URL","targetKind":null})",
       "invalid type: null, expected a string"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// Looks at what the readers produce, where the table above looks only at acceptance. Sent values
// come through unchanged, and absent fields take their defaults.
TEST(records_readers, values_and_defaults_are_taken_as_given) {
  // The JSON number is the integer 1, and it must arrive as the floating-point 1.0.
  const auto progress = read_ok<SaveProgressInput>(R"({"publicationId":"p","locatorJson":"{}","progression":1})");
  EXPECT_EQ(progress.progression, 1.0);
  const auto array_progress = read_ok<SaveProgressInput>(R"(["p","{}",0.5])");
  EXPECT_EQ(array_progress.progression, 0.5);

  // The object has no `tags` key, which gives an empty list; `color` in the same object has no
  // such default.
  const auto note = read_ok<SaveReaderNoteInput>(
      R"({"id":"n","publicationId":"p","publicationType":"ebook","format":"EPUB","publicationTitle":"T",)"
      R"("publicationAuthor":"A","annotationKind":"note","targetKind":"text","locatorJson":"{}","quoteText":"q",)"
      R"("noteText":"t","color":"blue"})");
  EXPECT_TRUE(note.tags.empty());
  EXPECT_EQ(note.color, "blue");

  const auto login = read_ok<ReaderLoginInput>(R"({"userName":"  u  ","password":" p ","captchaId":null})");
  EXPECT_EQ(login.user_name, "  u  ");  // reading trims nothing
  EXPECT_EQ(login.password, " p ");
  // An explicit null reads as no value, not as an empty string.
  EXPECT_FALSE(login.captcha_id.has_value());

  // One list may mix decisions in array form and in object form. The repeated id "a" is not
  // refused, because the duplicate rule concerns object keys and not list values.
  const auto confirm = read_ok<ConfirmBootstrapInput>(
      R"({"localPublicationIds":["a","a"],"preferenceChoice":"CLOUD","publicationDecisions":[)"
      R"(["l","c","SAME_BOOK","CURRENT"],{"localPublicationId":"l","cloudPublicationId":"c",)"
      R"("relation":"DIFFERENT_BOOK","fileChoice":"CLOUD"}]})");
  // ASSERT is needed here: the next lines index elements 0 and 1, which would be out of bounds if
  // the read had failed or returned a shorter list.
  ASSERT_EQ(confirm.publication_decisions.size(), 2u);
  EXPECT_EQ(confirm.publication_decisions[0].relation, "SAME_BOOK");
  EXPECT_EQ(confirm.publication_decisions[1].file_choice, "CLOUD");

  // Three of the five elements are given, so page number and page size fall back to 1 and 50.
  const auto browse = read_ok<BrowseRequest>(R"(["s",null,null])");
  EXPECT_EQ(browse.page_num, 1u);
  EXPECT_EQ(browse.page_size, 50u);
  // With a fourth element the page number is taken from the input, and only the size still
  // defaults to 50.
  const auto browse4 = read_ok<BrowseRequest>(R"(["s","d","q",3])");
  EXPECT_EQ(browse4.page_num, 3u);
  EXPECT_EQ(browse4.page_size, 50u);

  const auto save = read_ok<SaveOnlineImportSourceInput>(
      R"({"sourceKind":"WEBDAV","displayName":"D","config":{"endpoint":"https://h"},)"
      R"("credential":{"username":"u","password":"p"}})");
  EXPECT_FALSE(save.allow_insecure_http);
  // Stops the test before the credential is dereferenced if none was read.
  ASSERT_TRUE(save.credential.has_value());
  EXPECT_TRUE(save.credential->is_object());
  // A null credential counts as none, so code that uses the record need not tell null from absent.
  const auto no_credential =
      read_ok<SaveOnlineImportSourceInput>(R"({"sourceKind":"S3","displayName":"B","config":{},"credential":null})");
  EXPECT_FALSE(no_credential.credential.has_value());

  // Four of the six elements are given; the target kind and the insecure-HTTP flag are left to
  // their defaults.
  const auto start = read_ok<StartOnlineImportInput>(R"([null,"URL",null,"https://h/b.epub"])");
  EXPECT_EQ(start.target_kind, "ebook");
  EXPECT_FALSE(start.allow_insecure_http);
  const auto comic = read_ok<StartOnlineImportInput>(R"({"sourceKind":"URL","targetKind":"comic"})");
  EXPECT_EQ(comic.target_kind, "comic");  // refused later by the start command, not by the reader
}

// Puts a recognisable number where a string belongs and searches the refusal for it. The inputs
// cover an object field, an array position, a value nested in a list and a whole document that is
// just the number.
TEST(records_readers, no_secret_value_reaches_a_refusal) {
  const char* inputs[] = {
      R"({"userName":"u","password":424242})",
      R"(["u","p",null,424242,null,null])",
      R"({"userName":"u","password":"p","emailCode":[424242]})",
      R"(424242)",
  };
  for (const char* input : inputs) {
    const std::string message = outcome<ReaderLoginInput>(input);
    // Without this check an accepted input would pass unnoticed, since "ok" does not contain the
    // number either.
    EXPECT_NE(message, "ok") << input;
    EXPECT_EQ(message.find("424242"), std::string::npos) << message;
  }
  // The third element is the repeated password. The table above already pins the exact refusal for
  // this position, so only the absence of the number is checked here.
  const std::string reg = outcome<ReaderRegisterInput>(R"(["u","pw",424242,"N","e","i","c"])");
  EXPECT_EQ(reg.find("424242"), std::string::npos) << reg;
}

// Records that the host writes itself must survive being written and read again, and damaged
// stored text must give no value.
TEST(records_readers, stored_records_read_back_as_written) {
  BootstrapSummaryDto summary{"1", 2, 3, 1, 1, 2, 1, 0, 0,
                              {BootstrapFilenameConflictDto{"l", "c", "a.epub", "A", "B", "READY"}}};
  const auto back = read_stored_bootstrap_summary(write_record_text(summary));
  ASSERT_TRUE(back.has_value());
  // Comparing the written texts covers every field that is written, without needing an equality
  // operator on the record.
  EXPECT_EQ(write_record_text(*back), write_record_text(summary));
  // An incomplete record, text that is not JSON and an absent stored text all end the same way,
  // with no value.
  EXPECT_FALSE(read_stored_bootstrap_summary(std::string(R"({"accountId":"1"})")).has_value());
  EXPECT_FALSE(read_stored_bootstrap_summary(std::string("not json")).has_value());
  EXPECT_FALSE(read_stored_bootstrap_summary(std::nullopt).has_value());

  // The content index file keeps chapters, pages and volumes in their result form.
  const TxtChapterDto chapter{"第二章", 0.5, 1234, 2, "broad"};
  const auto chapter_back = read_ok<TxtChapterDto>(write_record_text(chapter));
  EXPECT_EQ(chapter_back.start_offset, 1234u);
  EXPECT_EQ(chapter_back.level, 2);
  // 256 is one more than an 8-bit level can hold. It must be refused, because narrowing it would
  // silently turn it into 0.
  EXPECT_EQ(outcome<TxtChapterDto>(R"({"title":"t","progression":0,"startOffset":0,"level":256,"confidence":"s"})"),
            "invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace brelm
