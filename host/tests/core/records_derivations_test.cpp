// The fields the host computes while building records: browse paging and order, capabilities, remote references
// and how a start reads them, task and source fields derived from stored text, the first-sync decision checks, and
// the import outcome shapes.
#include <gtest/gtest.h>

#include "core/records/library_records.hpp"
#include "core/records/online_records.hpp"
#include "core/records/sync_records.hpp"

namespace brelm {
namespace {

TEST(records_derivations, browse_request_range_checks) {
  // The page number comes first, then the page size. Pages count from 1 and sizes run from 1 to
  // 10000; the check returns an error key, or nothing when the request is accepted.
  auto request = [](std::uint32_t num, std::uint32_t size, std::optional<std::string> query = std::nullopt) {
    return BrowseRequest{"s", std::nullopt, std::move(query), num, size};
  };
  // 200 characters of three bytes each make 600 bytes. This query is accepted and one more
  // character is refused, so the limit counts characters, not bytes.
  std::string chinese_200;
  for (int i = 0; i < 200; ++i) chinese_200 += "书";
  EXPECT_EQ(check_browse_request(request(0, 50)), "ONLINE_SOURCE_CONFIG_INVALID");
  EXPECT_EQ(check_browse_request(request(1, 0)), "ONLINE_SOURCE_CONFIG_INVALID");
  EXPECT_EQ(check_browse_request(request(1, 10001)), "ONLINE_SOURCE_CONFIG_INVALID");
  EXPECT_FALSE(check_browse_request(request(1, 10000)).has_value());
  EXPECT_FALSE(check_browse_request(request(1, 50, chinese_200)).has_value());
  EXPECT_EQ(check_browse_request(request(1, 50, chinese_200 + "书")), "ONLINE_SOURCE_CONFIG_INVALID");
}

TEST(records_derivations, capabilities_follow_the_kind) {
  struct Row {
    const char* kind;
    bool browse, search, auth;
  };
  // The kind is matched exactly: "opds" in small letters gets no capability, while "OPDS" can
  // browse and search.
  for (const Row& r : {Row{"OPDS", true, true, false}, Row{"WEBDAV", true, false, false},
                       Row{"ONEDRIVE", true, true, true}, Row{"S3", true, true, false},
                       Row{"URL", false, false, false}, Row{"opds", false, false, false}}) {
    const auto c = source_capabilities(r.kind);
    EXPECT_EQ(c.can_browse, r.browse) << r.kind;
    EXPECT_EQ(c.can_search, r.search) << r.kind;
    EXPECT_EQ(c.requires_authorization, r.auth) << r.kind;
  }
}

TEST(records_derivations, remote_references_have_keys_in_byte_order) {
  // These references are compared as exact text. The keys stand in byte order whatever the order
  // of the arguments, and a missing optional value is written as null instead of being left out.
  EXPECT_EQ(webdav_remote_ref("/d/a.epub", "a.epub", 12), R"({"href":"/d/a.epub","name":"a.epub","size":12})");
  EXPECT_EQ(onedrive_remote_ref(false, std::nullopt, "I1", "b.pdf", std::nullopt),
            R"({"directory":false,"driveId":null,"itemId":"I1","name":"b.pdf","size":null})");
  EXPECT_EQ(s3_prefix_remote_ref("books/"), R"({"prefix":"books/"})");
  EXPECT_EQ(s3_object_remote_ref("books/c.txt", "c.txt", 3), R"({"key":"books/c.txt","name":"c.txt","size":3})");
  EXPECT_EQ(opds_remote_ref(false, std::string("EPUB"), "https://h/d/1", "Title", std::nullopt),
            R"({"drm":false,"format":"EPUB","href":"https://h/d/1","name":"Title","size":null})");
  EXPECT_EQ(direct_link_remote_ref(true, "b.epub", "http://h/b.epub"),
            R"({"allowInsecureHttp":true,"name":"b.epub","url":"http://h/b.epub"})");
}

TEST(records_derivations, direct_links_become_references_without_their_query) {
  // The name is the last path segment with its percent escapes decoded, so %E4%B9%A6%20one.epub
  // becomes "书 one.epub", while the URL keeps the escapes. Query and fragment are gone from both
  // the URL and the stored reference; has_query alone records that there was a query.
  const auto signed_link = make_direct_link_ref("https://h.example/files/%E4%B9%A6%20one.epub?sig=abc#frag", false);
  ASSERT_TRUE(signed_link.has_value());
  EXPECT_EQ(signed_link->file_name, "书 one.epub");
  EXPECT_EQ(signed_link->url, "https://h.example/files/%E4%B9%A6%20one.epub");
  EXPECT_TRUE(signed_link->has_query);
  EXPECT_EQ(signed_link->remote_id,
            R"({"allowInsecureHttp":false,"name":"书 one.epub","url":"https://h.example/files/%E4%B9%A6%20one.epub"})");
  // A path ending in a slash, or no path, gives no last segment, so the name falls back to
  // "remote-book". As that has no extension, online_book_format below finds no format in it.
  const auto folder = make_direct_link_ref("http://h/dir/", true);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->file_name, "remote-book");
  EXPECT_FALSE(folder->has_query);
  // An http link still yields a reference when the flag is false; the flag does not refuse it
  // here.
  EXPECT_EQ(make_direct_link_ref("http://h", false)->file_name, "remote-book");
  EXPECT_FALSE(make_direct_link_ref("not a url", false).has_value());
  EXPECT_FALSE(online_book_format("remote-book").has_value());
  EXPECT_EQ(online_book_format("a.Fb2"), "FB2");
}

TEST(records_derivations, a_start_reads_its_remote_reference) {
  struct Row {
    std::string remote_id;
    std::string expected;  // "name|FORMAT|size" or the error key
  };
  // "No extension" takes its format from the format field, which must be in capitals: "PDF" works
  // and "pdf" does not. A missing name becomes "Remote file" and a size of -4 counts as unknown. A
  // directory is refused even when its name ends in .epub. Text that is not JSON, or an object
  // with a repeated key, is a content mismatch, while a plain JSON string parses and is refused as
  // an unsupported target.
  const Row rows[] = {
      {webdav_remote_ref("/d/a.EPUB", "a.EPUB", 12), "a.EPUB|EPUB|12"},
      {opds_remote_ref(false, std::string("PDF"), "https://h/get/1", "No extension", std::nullopt),
       "No extension|PDF|-"},
      {opds_remote_ref(false, std::string("pdf"), "https://h/get/1", "No extension", std::nullopt),
       "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {R"({"format":"AZW3","size":-4})", "Remote file|AZW3|-"},
      {s3_prefix_remote_ref("books/"), "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {onedrive_remote_ref(true, std::string("D"), "I", "Folder.epub", std::nullopt),
       "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {"https://h/catalog/next", "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {R"({"name":"a.epub","name":"b.sh"})", "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {R"({"name":"a.docx"})", "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
      {R"("a.epub")", "ONLINE_SOURCE_TARGET_UNSUPPORTED"},
  };
  for (const auto& r : rows) {
    const auto target = read_remote_file_ref(r.remote_id);
    // Success and failure are flattened into one string, so a single comparison covers both; "-"
    // stands for an unknown size.
    const std::string got = target ? target->file_name + "|" + target->format + "|" +
                                         (target->expected_size ? std::to_string(*target->expected_size) : "-")
                                   : target.error();
    EXPECT_EQ(got, r.expected) << r.remote_id;
  }
}

TEST(records_derivations, task_and_source_fields_from_stored_text) {
  // The display name is taken out of the object and the remaining keys become the summary. With
  // nothing else left there is no summary, not an empty one.
  const auto only_name = split_decision_context(std::string(R"({"remoteDisplayName":"x.epub"})"));
  EXPECT_EQ(only_name.remote_display_name, "x.epub");
  EXPECT_FALSE(only_name.decision_summary.has_value());
  // A name that is not text is dropped altogether: it is neither returned nor left behind in the
  // summary.
  const auto not_text = split_decision_context(std::string(R"({"remoteDisplayName":5,"kind":"conflict"})"));
  EXPECT_FALSE(not_text.remote_display_name.has_value());
  ASSERT_TRUE(not_text.decision_summary.has_value());
  EXPECT_EQ(to_json_text(*not_text.decision_summary), R"({"kind":"conflict"})");
  // An array, broken JSON and a bare string all give two empty parts instead of an error.
  for (const char* unreadable : {"[1]", "{bad", "\"x\""}) {
    const auto parts = split_decision_context(std::string(unreadable));
    EXPECT_FALSE(parts.remote_display_name.has_value()) << unreadable;
    EXPECT_FALSE(parts.decision_summary.has_value()) << unreadable;
  }
  EXPECT_FALSE(split_decision_context(std::nullopt).decision_summary.has_value());

  // Stored text that does not parse, or is not an object, reads as an empty configuration.
  EXPECT_TRUE(read_stored_config("{not json").empty());
  EXPECT_TRUE(read_stored_config("[]").empty());
  EXPECT_EQ(to_json_text(read_stored_config(R"({"endpoint":"https://h"})")), R"({"endpoint":"https://h"})");
}

TEST(records_derivations, first_sync_decisions) {
  EXPECT_TRUE(is_valid_preference_choice("LOCAL"));
  EXPECT_FALSE(is_valid_preference_choice("local"));
  EXPECT_TRUE(is_valid_decision({"l", "c", "DIFFERENT_BOOK", "CURRENT"}));
  // "LOCAL" is a valid preference choice but not a valid file choice in a decision.
  EXPECT_FALSE(is_valid_decision({"l", "c", "SAME_BOOK", "LOCAL"}));
  // Three decisions cover two pairs. The l1/c1 pair stands first in the result although its
  // winning decision was given last.
  const auto decisions = effective_decisions({{"l1", "c1", "SAME_BOOK", "CURRENT"},
                                              {"l2", "c2", "SAME_BOOK", "CURRENT"},
                                              {"l1", "c1", "DIFFERENT_BOOK", "CLOUD"}});
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].relation, "DIFFERENT_BOOK");  // the later decision for the pair wins
  EXPECT_EQ(decisions[0].file_choice, "CLOUD");
  const std::vector<BootstrapFilenameConflictDto> pending = {{"l1", "c1", "a", "A", "A", "READY"},
                                                             {"l2", "c2", "b", "B", "B", "READY"}};
  // The match must be exact in both directions: a pending pair without a decision fails, and so
  // does a decision for a pair that is not pending. No decisions match no pending pairs.
  EXPECT_TRUE(decisions_match_pairs(decisions, pending));
  EXPECT_FALSE(decisions_match_pairs({decisions[0]}, pending));
  auto extra = decisions;
  extra.push_back({"l3", "c3", "SAME_BOOK", "CURRENT"});
  EXPECT_FALSE(decisions_match_pairs(extra, pending));
  EXPECT_TRUE(decisions_match_pairs({}, {}));
}

TEST(records_derivations, import_outcomes_fill_the_fields_of_their_status) {
  PublicationSummary p;
  p.id = "p";
  // The filled fields tell the outcomes apart: an import carries only the publication, a name
  // conflict the publication and a message, a history conflict only the candidate, and a failure
  // only the message.
  const auto imported = imported_result("/a.epub", p);
  EXPECT_EQ(imported.status, "imported");
  EXPECT_TRUE(imported.publication && !imported.history_candidate && !imported.message);
  const auto conflict = conflict_result("/a.epub", p, "书架上已有同名作品");
  EXPECT_EQ(conflict.status, "conflict");
  EXPECT_TRUE(conflict.publication && !conflict.history_candidate && conflict.message);
  const auto history = history_conflict_result("/a.epub", ImportHistoryCandidate{});
  EXPECT_TRUE(!history.publication && history.history_candidate && !history.message);
  const auto failed = failed_result("/a.epub", "x");
  EXPECT_TRUE(!failed.publication && !failed.history_candidate && failed.message == "x");
  // Built from the platform's own fields, so the check holds on whichever system runs the tests.
  EXPECT_EQ(current_app_platform().display_name,
            current_app_platform().operating_system + " " + current_app_platform().architecture);
}

}  // namespace
}  // namespace brelm
