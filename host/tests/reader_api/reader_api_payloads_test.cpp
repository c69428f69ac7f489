// The strict reading of the answer records as they arrive in the envelope's "data": integer widths and signs,
// absent versus null versus default, repeated and unknown members, array forms, free JSON values (nesting and
// member order).
#include <gtest/gtest.h>

#include "core/json/json_text.hpp"
#include "reader_api/account_payloads.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/sync_payloads.hpp"
#include "reader_api/transfer_payloads.hpp"

namespace brelm {
namespace {

// The record read from "data" of a success envelope; none when the answer is no envelope or "data" is null.
template <class T>
std::optional<T> read_data(const std::string& data) {
  // The value is spliced in unquoted, so `data` has to be one complete JSON value in text form:
  // null stays a literal, and a string needs its own quotes. Code 1000 marks the envelope as a
  // success.
  auto envelope = parse_api_response<T>(R"({"code":1000,"message":"m","data":)" + data + "}");
  if (!envelope) return std::nullopt;
  return envelope->data;
}

// Runs rows of JSON text against the verdict expected for each. A refused row only shows that no
// record came out, not why, because read_data folds each kind of refusal into the same empty
// result. Give a new refused row a single fault, or it may pass for the wrong reason.
template <class T>
void expect_table(const std::vector<std::pair<std::string, bool>>& cases) {
  for (const auto& [data, accepted] : cases) {
    // A non-fatal check, so one wrong row does not hide the rows after it. The record name and the
    // text identify the row, since each failure reports this same line.
    EXPECT_EQ(read_data<T>(data).has_value(), accepted) << RecordCodec<T>::name << " " << data;
  }
}

// A minimal valid profile, spliced into the login sessions below both as an object member and as
// an array element.
const std::string PROFILE = R"({"id":-7,"userName":"ann"})";

TEST(reader_api_payloads, account_records_read_strictly) {
  auto me = read_data<ReaderMe>(R"({"userId":1,"permissions":["a","b"],"deviceId":"d","syncEnabled":true})");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->permissions, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(me->can_auto_sync);
  EXPECT_FALSE(me->can_transfer_books);
  // One sum stands in for three checks: each byte count left out of the answer has to read as 0.
  EXPECT_EQ(me->quota_bytes + me->used_bytes + me->reserved_bytes, 0u);
  // In the array form members are told apart by position alone, so the eighth element is
  // used_bytes. Its value is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one.
  auto full = read_data<ReaderMe>(R"([1,[],"d",false,true,true,5,18446744073709551615,3])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->used_bytes, 18446744073709551615u);
  EXPECT_TRUE(full->can_transfer_books);

  // Holds the four required members and leaves the object open. Each row adds one member and the
  // closing brace, so that added member is the row's only fault.
  const std::string me_head = R"({"userId":1,"permissions":[],"deviceId":"d","syncEnabled":true)";
  // A member with a default may be left out but may not be null. Numbers must be written as plain
  // integers: 1.5e3 is refused although it equals 1500, and 18446744073709551616 is one past the
  // largest value. The array form takes four to nine elements: three lack syncEnabled, four leave
  // the rest at their defaults, and ten are too many.
  expect_table<ReaderMe>({
      {me_head + R"(,"quotaBytes":null})", false},
      {me_head + R"(,"canAutoSync":null})", false},
      {me_head + R"(,"usedBytes":-1})", false},
      {me_head + R"(,"usedBytes":1.5e3})", false},
      {me_head + R"(,"usedBytes":"1024"})", false},
      {me_head + R"(,"usedBytes":18446744073709551616})", false},
      {me_head + R"(,"syncEnabled":true})", false},  // repeated
      {me_head + R"(,"canAutoSync":1})", false},
      {R"([1,[],"d"])", false},
      {R"([1,[],"d",true])", true},
      {R"([1,[],"d",true,false,false,0,0,0,0])", false},
      {R"({"userId":1,"permissions":[],"deviceId":"d"})", false},
  });

  // Members arrive out of order and with an unknown nested one between them, which is skipped. A
  // null nickName and an absent email both end up as no value, so the record does not tell the two
  // cases apart.
  auto profile = read_data<ReaderUserProfile>(R"({"nickName":null,"x":{"y":[1]},"id":-7,"userName":"ann"})");
  ASSERT_TRUE(profile);
  EXPECT_EQ(account_id_of(*profile), "-7");
  EXPECT_FALSE(profile->nick_name);
  EXPECT_FALSE(profile->email);
  // The id is a signed 64-bit integer, tried at both ends of its range and one past the upper end.
  // Even -0 is refused, though it equals 0. A null nickName still counts as an occurrence, so a
  // second one is a repeat. The array form needs all six elements: optional members may be null
  // there but not dropped, unlike the trailing defaults of ReaderMe.
  expect_table<ReaderUserProfile>({
      {R"({"id":9223372036854775807,"userName":""})", true},
      {R"({"id":-9223372036854775808,"userName":"a"})", true},
      {R"({"id":9223372036854775808,"userName":"a"})", false},
      {R"({"id":"7","userName":"a"})", false},
      {R"({"id":7.0,"userName":"a"})", false},
      {R"({"id":-0,"userName":"a"})", false},
      {R"({"id":7,"userName":null})", false},
      {R"({"id":7,"UserName":"a"})", false},  // a name in another case is unknown
      {R"({"id":7,"userName":"a","nickName":null,"nickName":"x"})", false},
      {R"([7,"a",null,null,null,null])", true},
      {R"([7,"a",null,null,null])", false},
  });

  auto session = read_data<ReaderLoginSession>(R"({"token":" t ","permissions":[],"userInfo":)" + PROFILE + "}");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, " t ");  // kept exactly as received
  EXPECT_EQ(session->user_info.user_name, "ann");
  // Strictness reaches into nested values: one number among the permissions refuses the whole
  // session. The accepted row mixes the two forms, an array for the session with an object for its
  // profile.
  expect_table<ReaderLoginSession>({
      {R"({"token":"t","permissions":[],"userInfo":null})", false},
      {R"({"token":"t","permissions":["reader_login",5],"userInfo":)" + PROFILE + "}", false},
      {R"({"token":"t","token":"t","permissions":[],"userInfo":)" + PROFILE + "}", false},
      {R"(["t",["reader_login"],)" + PROFILE + "]", true},
  });

  expect_table<SyncClientRegistration>({{R"({"lastClientSeq":-1})", true}, {R"({"lastClientSeq":null})", false}});
  // expiresIn is an unsigned 32-bit number: 4294967295 is 2^32 - 1 and passes, while one more is
  // refused rather than wrapped to 0.
  expect_table<ReaderCaptchaDto>({
      {R"({"captchaId":"c","image":"data:image/png;base64,AA","expiresIn":4294967295})", true},
      {R"({"captchaId":"c","image":"i","expiresIn":4294967296})", false},
      {R"({"captchaId":"c","image":"i","expiresIn":-1})", false},
  });
  // Zero is an acceptable expiresIn, but a missing one is not: the member has no default to fall
  // back on.
  expect_table<ReaderEmailCodeDto>({{R"({"emailCodeId":"e","maskedEmail":"a***@b","expiresIn":0})", true},
                                    {R"({"emailCodeId":"e","maskedEmail":"a***@b"})", false}});
  // The reader checks types and not meaning, so an empty mode passes. Neither member has a
  // default, which makes two the only array length accepted.
  expect_table<ReaderLoginSecurityDto>({
      {R"({"loginSecurityMode":"","tokenValiditySeconds":1})", true},
      {R"(["captcha",86400])", true},
      {R"(["captcha"])", false},
      {R"(["captcha",86400,1])", false},
  });
  // "data": null is no payload.
  EXPECT_FALSE(read_data<ReaderMe>("null"));
}

// Builds arrays nested `depth` deep with nothing inside: 3 gives [[[]]]. A depth of 0 gives empty
// text, which is no JSON value, so callers pass at least 1.
std::string nested_snapshot(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The snapshot goes in as raw JSON, which lets callers pass null, an object or deep nesting
// without escaping it.
std::string change_with_snapshot(const std::string& snapshot) {
  return R"({"serverSeq":1,"entityType":"SHELF","entityId":"s","operation":"UPSERT","entityVersion":2,"snapshot":)" +
         snapshot + "}";
}

TEST(reader_api_payloads, sync_records_read_strictly) {
  auto pull = read_data<PullResponse>(R"({"changes":[],"nextCursor":0,"hasMore":false})");
  ASSERT_TRUE(pull);
  EXPECT_TRUE(pull->changes.empty());

  auto with_change = read_data<PullResponse>(R"({"changes":[)" + change_with_snapshot("null") +
                                             R"(],"nextCursor":-5,"hasMore":true})");
  ASSERT_TRUE(with_change);
  ASSERT_EQ(with_change->changes.size(), 1u);
  // The snapshot of a change is a free JSON value, so null is kept as a value of its own. Leaving
  // the member out is an error, as the last row of the table below shows.
  EXPECT_TRUE(with_change->changes[0].snapshot.is_null());
  EXPECT_EQ(with_change->next_cursor, -5);

  // The cursor is signed and must be written as an integer: 5.0 and 1e3 are refused although their
  // values are whole. No conversions are made either, so 1 and "true" are not booleans. Unknown
  // members are skipped wherever they stand, and a fault in one change refuses the whole page.
  expect_table<PullResponse>({
      {R"({"changes":[],"nextCursor":9223372036854775807,"hasMore":false})", true},
      {R"({"changes":[],"nextCursor":9223372036854775808,"hasMore":false})", false},
      {R"({"changes":[],"nextCursor":5.0,"hasMore":false})", false},
      {R"({"changes":[],"nextCursor":1e3,"hasMore":false})", false},
      {R"({"changes":[],"nextCursor":"5","hasMore":false})", false},
      {R"({"changes":[],"nextCursor":null,"hasMore":false})", false},
      {R"({"changes":[],"nextCursor":0,"hasMore":1})", false},
      {R"({"changes":[],"nextCursor":0,"hasMore":"true"})", false},
      {R"({"changes":[],"nextCursor":0})", false},
      {R"({"changes":[],"NextCursor":0,"hasMore":false})", false},
      {R"({"extra":{"a":[1,2]},"changes":[],"more":[{}],"nextCursor":0,"hasMore":false})", true},
      {R"({"changes":null,"nextCursor":0,"hasMore":false})", false},
      {R"({"changes":{},"nextCursor":0,"hasMore":false})", false},
      {R"({"changes":[null],"nextCursor":0,"hasMore":false})", false},
      {R"({"changes":[)" + change_with_snapshot("{}") + R"(],"nextCursor":0,"hasMore":false})", true},
      {R"({"changes":[{"serverSeq":1,"entityType":"X","entityId":"s","operation":"MOVE","entityVersion":2}],)"
       R"("nextCursor":0,"hasMore":false})",
       false},  // no snapshot
  });

  expect_table<BootstrapResponse>({{R"({"snapshot":[],"cursor":3})", true}, {R"({"snapshot":[]})", false}});

  // The two results use different forms inside one list, since each element is read by itself. In
  // the array form conflict is the seventh element.
  auto push = read_data<PushResponse>(R"({"results":[{"eventId":"e","status":"APPLIED","conflict":null},)"
                                      R"(["e2","CONFLICT",null,null,null,null,{"k":1}]]})");
  ASSERT_TRUE(push);
  ASSERT_EQ(push->results.size(), 2u);
  EXPECT_FALSE(push->results[0].entity_version);
  EXPECT_FALSE(push->results[0].snapshot);
  // Here conflict was sent as null and reads as no value, just like the snapshot that was not
  // sent. This differs from the snapshot of a pulled change, where null is a value.
  EXPECT_FALSE(push->results[0].conflict);
  ASSERT_TRUE(push->results[1].conflict);
  // Optional members are as strict as the others: a version in quotes is not converted, and
  // errorKey sent first as null and then as "K" is a repeat. A result in array form with five
  // elements is too short even though its tail is null.
  expect_table<PushResponse>({
      {R"({"results":[]})", true},
      {R"({})", false},
      {R"({"results":[null]})", false},
      {R"({"results":[{"eventId":"e","status":"A","entityVersion":"3"}]})", false},
      {R"({"results":[{"eventId":"e","eventId":"e","status":"A"}]})", false},
      {R"({"results":[{"eventId":"e","status":"A","errorKey":null,"errorKey":"K"}]})", false},
      {R"({"results":[["e","A",null,null,null]]})", false},
  });
}

TEST(reader_api_payloads, free_json_values_keep_their_depth_limit_and_sort_their_members) {
  // Envelope, "data", "changes" and the change take four levels; a snapshot may hold 123 of its own.
  auto pull_with = [](const std::string& snapshot) {
    return read_data<PullResponse>(R"({"changes":[)" + change_with_snapshot(snapshot) +
                                   R"(],"nextCursor":0,"hasMore":false})");
  };
  // The limit comes to 127 levels for the whole answer: 4 + 123 = 127 passes and 4 + 124 = 128 is
  // refused. Adding a level around the snapshot would shift both numbers.
  EXPECT_TRUE(pull_with(nested_snapshot(123)));
  EXPECT_FALSE(pull_with(nested_snapshot(124)));

  // Members are sorted at each level, including objects inside arrays. The order goes by character
  // code, so "B" comes before "a".
  auto sorted = pull_with(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":null},"B":true})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(to_json_text(sorted->changes[0].snapshot), R"({"B":true,"a":{"c":null,"z":[{"x":2,"y":1}]},"b":1})");
  // The optional snapshot of a push result is sorted in the same way as the required one of a
  // pulled change.
  auto push = read_data<PushResponse>(R"({"results":[{"eventId":"e","status":"S","snapshot":{"b":1,"a":2}}]})");
  ASSERT_TRUE(push);
  EXPECT_EQ(to_json_text(*push->results[0].snapshot), R"({"a":2,"b":1})");
}

TEST(reader_api_payloads, transfer_records_read_strictly) {
  // uploadedParts is left out and reads as an empty list. The zero chunk size and zero parallel
  // parts are accepted, so code that divides by them or loops on them has to check first.
  auto session = read_data<UploadSessionResponse>(
      R"({"state":"OPEN","chunkSizeBytes":0,"maxParallelParts":0,"partCount":3,"deduplicated":false})");
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->uploaded_parts.empty());
  EXPECT_FALSE(session->upload_id);
  EXPECT_FALSE(session->blob_id);
  // Leaves out the required deduplicated as well as the closing brace, so the row that only closes
  // the object is refused.
  const std::string session_head = R"({"state":"","chunkSizeBytes":1,"maxParallelParts":1,"partCount":1)";
  // uploadedParts may be absent but not null, whereas uploadId and blobId may be either. A blob id
  // can be negative and a part number cannot. The array form needs all eight elements, with a real
  // list in sixth place.
  expect_table<UploadSessionResponse>({
      {session_head + R"(,"deduplicated":true,"uploadedParts":[1,2],"uploadId":null,"blobId":null})", true},
      {session_head + R"(,"deduplicated":true,"uploadedParts":null})", false},
      {session_head + "}", false},
      {session_head + R"(,"deduplicated":true,"blobId":-5})", true},
      {session_head + R"(,"deduplicated":true,"uploadedParts":[-1]})", false},
      {R"(["u","S",1,1,1,[],null,false])", true},
      {R"(["u","S",1,1,1,[],null])", false},
      {R"(["u","S",1,1,1,null,false])", false},
  });

  // The two numbers differ in range: blobId is signed and stops at 2^63 - 1, while sizeBytes is
  // unsigned and goes up to 2^64 - 1. A repeated member is refused even when both values agree.
  expect_table<PrivateBlobResponse>({
      {R"({"blobId":-5,"blobType":"COVER","sha256":"ab","sizeBytes":18446744073709551615})", true},
      {R"({"blobId":null,"blobType":"COVER","sha256":"ab","sizeBytes":1})", false},
      {R"({"blobId":9223372036854775808,"blobType":"COVER","sha256":"ab","sizeBytes":1})", false},
      {R"({"blobId":1,"blobType":"COVER","sha256":"ab","sha256":"ab","sizeBytes":1})", false},
      {R"({"blobId":1,"blobType":"COVER","sha256":"ab","sizeBytes":1.0})", false},
      {R"({"blobId":1,"blobType":"COVER","sha256":"ab","sizeBytes":1e3})", false},
      {R"({"blobId":1,"blobType":"COVER","sha256":"ab","sizeBytes":-1})", false},
      {R"([1,"COVER","ab",1,null])", true},
      {R"([1,"COVER","ab",1])", false},
  });
  // A completed upload must name its blob, so null is refused here although the session record
  // allows it.
  expect_table<UploadCompleteResponse>({
      {R"({"blobId":1,"state":"READY","sha256":"ab","sizeBytes":1,"x":{"deep":[[]]}})", true},
      {R"({"blobId":null,"state":"READY","sha256":"ab","sizeBytes":1})", false},
  });
  // expiresAt is carried as text and not parsed, so a reader of the record must be ready for
  // something that is no time. The refused row lacks sha256, which may be empty but not missing.
  expect_table<DownloadTicketResponse>({
      {R"({"ticket":"t","url":"u","expiresAt":"not a time","sizeBytes":0,"sha256":"","mimeType":null})", true},
      {R"({"ticket":"t","url":"u","expiresAt":"e","sizeBytes":0})", false},
  });
  // A single string is not taken as a list of one scope.
  expect_table<OneDrivePublicConfigResponse>({
      {R"({"clientId":"c","authority":"a","scopes":[]})", true},
      {R"({"clientId":"c","authority":"a","scopes":"Files.Read"})", false},
      {R"({"clientId":"c","authority":"a"})", false},
  });
  EXPECT_FALSE(read_data<DownloadTicketResponse>("null"));
}

}  // namespace
}  // namespace brelm
