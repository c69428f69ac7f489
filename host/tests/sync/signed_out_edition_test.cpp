// A second edition of a book the account holds, brought in while nobody is signed in and answered "same book", then
// the same account signed in again: through the real import and its decisions, the real sign-out and sign-in of the
// account cache, the real sync loop and the loopback server's account, the book stays one card.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

#include "account/account_cache.hpp"
#include "cloud/cloud_projections.hpp"
#include "db/publication_removal.hpp"
#include "db/shelf_memberships.hpp"
#include "db/shelves.hpp"
#include "library/import_decisions.hpp"
#include "library/import_service.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"
#include "sync/first_sync_confirmation.hpp"
#include "sync_fixture.hpp"
#include "sync_loop_fixture.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

const std::string FIRST_EDITION = "The first edition of the book.\n";
const std::string SECOND_EDITION = "The second edition of the book, revised.\n";

class signed_out_edition : public sync_loop {
 protected:
  test::TempDir sources{"signed-out-edition"};

  fs::path edition(const std::string& bytes) {
    const fs::path folder = sources.path() / std::to_string(std::hash<std::string>{}(bytes));
    fs::create_directories(folder);
    test::write_file(folder / "Book.txt", bytes);
    return folder / "Book.txt";
  }
  // Passes as the loop runs them, without the seconds it spaces them by, until nothing is left to send.
  void settle() {
    for (int pass = 0; pass < 4; ++pass) {
      exec("UPDATE reader_sync_runtime SET next_retry_at = NULL, last_attempt_at = NULL");
      (void)cycle();
      if (count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'") == 0) break;
    }
  }
  // The server holds the book's file, as a completed upload leaves it.
  void cloud_holds(const std::string& cloud_id, const std::string& bytes) {
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : bytes) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    server().control(
        "blob", R"({"key":"f-)" + cloud_id + R"(","hex":")" + hex + R"(","cloudPublicationId":")" + cloud_id + R"("})");
  }
  void sign_out() { ASSERT_TRUE(deactivate_account(state(), ACCOUNT)); }
  void sign_in_again() {
    ASSERT_TRUE(upsert_account_on_login(state(), ACCOUNT, "Reader", {}));
    ASSERT_TRUE(engine_.tokens.write_stored_token(ACCOUNT, TOKEN));
  }
  // What the library shows: every local book, and every cloud-only publication of the account.
  std::vector<std::string> cards() {
    std::vector<std::string> out;
    for (const auto& id : rows("SELECT id FROM publication ORDER BY id")) out.push_back("local " + id);
    auto projections = list_cloud_publication_projections(state());
    EXPECT_TRUE(projections);
    if (projections)
      for (const auto& p : *projections)
        if (!p.local_publication_id) out.push_back("cloud " + p.cloud_publication_id);
    return out;
  }
  // The publication mutations every push sent, by cloud id.
  std::vector<std::string> pushed_publications() {
    std::vector<std::string> pushed;
    for (const auto& push : requests_to("reader/sync/push")) {
      const json::value body = json::parse(push.at("body").as_string());
      for (const auto& m : body.at("mutations").as_array())
        if (m.at("entityType") == "PUBLICATION") pushed.emplace_back(m.at("entityId").as_string());
    }
    return pushed;
  }
  std::string held_content_hash(const std::string& cloud_id) {
    const json::value all = json::parse(server().control("entities", R"({"userId":5})"));
    for (const auto& e : all.as_array())
      if (e.at("entityType") == "PUBLICATION" && e.at("entityId").as_string() == cloud_id)
        return std::string(e.at("snapshot").at("contentHash").as_string());
    return "";
  }
  std::string cloud_of(const std::string& local) {
    return text("SELECT cloud_publication_id FROM reader_publication_binding WHERE local_publication_id = '" + local +
                "'");
  }
  // Signed in, the first edition imported, shelved, read and noted, and its upload complete: the book's id.
  std::string imported_and_held_by_the_cloud() {
    sign_in();
    auto first = import_book_file(state(), edition(FIRST_EDITION), std::string("ebook"), BookImportOptions{});
    EXPECT_TRUE(first && first->kind == ImportOutcome::Kind::Imported);
    if (!first || !first->publication) return "";
    const std::string local = first->publication->id;
    auto shelf = insert_shelf(state().database_path, "周末", "ebook", "books", "#5F8F7F");
    EXPECT_TRUE(shelf && insert_shelf_membership(state().database_path, local, shelf->id));
    add_note("note-1", local, "{}");
    exec("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES ('" +
         local + "', 'dev-1', '{}', 0.4, '2026-01-01T00:00:00+00:00')");
    settle();
    cloud_holds(cloud_of(local), FIRST_EDITION);
    settle();
    EXPECT_EQ(text("SELECT cloud_file_state FROM reader_cloud_publication_cache WHERE cloud_publication_id = '" +
                   cloud_of(local) + "'"),
              "READY");
    return local;
  }
  std::vector<std::string> rows(const std::string& sql) {
    auto c = db();
    auto r = c.query_rows(sql, [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(r);
    return r ? *r : std::vector<std::string>{};
  }
};

// How the second edition came in while the account was signed out, each answered "same book": over the copy still in
// the library (the file-name question), or after that copy was removed, read a little while signed out (so the
// import asks about its history) and restored.
enum class SignedOutRoute { over_the_copy, over_the_removed_copy };

class signed_out_edition_routes : public signed_out_edition, public ::testing::WithParamInterface<SignedOutRoute> {
 protected:
  std::string answered_same_book_signed_out(const std::string& local) {
    if (GetParam() == SignedOutRoute::over_the_copy) {
      auto answered = resolve_file_name_conflict(state(), test::book_decision_imports(), edition(SECOND_EDITION),
                                                 "ebook", local, "SAME_BOOK", "CURRENT");
      EXPECT_TRUE(answered) << answered.error().detail();
      return answered ? answered->id : "";
    }
    add_note("note-signed-out", local, "{}");
    EXPECT_TRUE(remove_publication_from_library(state(), local));
    auto outcome = import_book_file(state(), edition(SECOND_EDITION), std::string("ebook"), BookImportOptions{});
    EXPECT_TRUE(outcome && outcome->kind == ImportOutcome::Kind::HistoryConflict) << "the import asks first";
    auto restored = resolve_deleted_history_decision(state(), test::book_decision_imports(), {},
                                                     edition(SECOND_EDITION), local, "ebook", "SAME_BOOK");
    EXPECT_TRUE(restored) << restored.error().detail();
    return restored ? restored->publication.id : "";
  }
};

// Before, the book restored over its removed copy came back unbound: the account's binding had lost the copy while
// nobody was signed in, the name now clashed with the cloud's other content, and the library showed the book and the
// cloud copy as two cards. The book kept over the copy in the library stayed one card, but the account never heard
// of its new file.
TEST_P(signed_out_edition_routes, one_card_bound_to_the_accounts_publication_after_signing_in_again) {
  const std::string local = imported_and_held_by_the_cloud();
  const std::string cloud = cloud_of(local);
  const std::size_t pushed_before = pushed_publications().size();

  sign_out();
  const std::string second = answered_same_book_signed_out(local);
  ASSERT_EQ(second, local) << "the book keeps its id";
  sign_in_again();
  settle();

  EXPECT_EQ(cards(), std::vector<std::string>{"local " + local});
  EXPECT_EQ(text("SELECT group_concat(cloud_publication_id || '>' || coalesce(local_publication_id, '-')) FROM "
                 "reader_publication_binding"),
            cloud + ">" + local);
  EXPECT_EQ(text("SELECT content_hash FROM reader_publication_binding"), sha256_hex(SECOND_EDITION));
  const auto pushed = pushed_publications();
  EXPECT_EQ(std::vector<std::string>(pushed.begin() + static_cast<std::ptrdiff_t>(pushed_before), pushed.end()),
            std::vector<std::string>{cloud})
      << "the account hears of the new file once, under its publication";
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status <> 'ACK' AND entity_type = 'publication'"), 0);
  EXPECT_EQ(held_content_hash(cloud), sha256_hex(FIRST_EDITION)) << "the record names the file the cloud holds";
  auto projections = list_cloud_publication_projections(state());
  ASSERT_TRUE(projections && projections->size() == 1u);
  EXPECT_EQ(projections->front().cloud_file_state, "READY");
  EXPECT_TRUE(projections->front().cloud_edition_differs) << "the card asks which edition stays";
  EXPECT_EQ(projections->front().shelf_names, std::vector<std::string>{"周末"});
  EXPECT_EQ(text("SELECT group_concat(id) FROM reader_note WHERE publication_id = '" + local + "'"), "note-1");
  EXPECT_EQ(text("SELECT progression FROM reading_progress WHERE publication_id = '" + local + "'"), "0.4");

  settle();
  EXPECT_EQ(pushed_publications().size(), pushed.size()) << "a later pass sends nothing again";
}

INSTANTIATE_TEST_SUITE_P(answers, signed_out_edition_routes,
                         ::testing::Values(SignedOutRoute::over_the_copy, SignedOutRoute::over_the_removed_copy),
                         [](const auto& info) {
                           return std::string(info.param == SignedOutRoute::over_the_copy ? "over_the_copy"
                                                                                          : "over_the_removed_copy");
                         });

// Replaced while the account is signed in (after a sign-out and a sign-in), the file is told by the decision itself:
// the passes after it, a later full look at the library included, send nothing more for the book.
TEST_F(signed_out_edition, a_file_replaced_while_signed_in_again_is_told_once) {
  const std::string local = imported_and_held_by_the_cloud();
  const std::string cloud = cloud_of(local);
  sign_out();
  sign_in_again();
  settle();
  const std::size_t pushed_before = pushed_publications().size();

  auto answered = resolve_file_name_conflict(state(), test::book_decision_imports(), edition(SECOND_EDITION), "ebook",
                                             local, "SAME_BOOK", "CURRENT");
  ASSERT_TRUE(answered) << answered.error().detail();
  settle();
  test::write_file(sources.path() / "Other.txt", "Another book, which makes the next pass look at the library.\n");
  ASSERT_TRUE(import_book_file(state(), sources.path() / "Other.txt", std::string("ebook"), BookImportOptions{}));
  settle();

  const auto pushed = pushed_publications();
  ASSERT_GE(pushed.size(), pushed_before);
  EXPECT_EQ(std::count(pushed.begin() + static_cast<std::ptrdiff_t>(pushed_before), pushed.end(), cloud), 1);
  EXPECT_EQ(text("SELECT content_hash FROM reader_publication_binding WHERE cloud_publication_id = '" + cloud + "'"),
            sha256_hex(SECOND_EDITION));
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status <> 'ACK'"), 0);
}

// A fresh device that holds the second edition, imported before anyone signed in there: the first sync asks about
// the pair, and "same book" with this file makes it the account's publication, one card.
TEST_F(signed_out_edition, a_fresh_device_holding_the_second_edition_answers_at_its_first_sync) {
  json::object payload{{"title", "Book"},
                       {"contentHash", sha256_hex(FIRST_EDITION)},
                       {"sizeBytes", FIRST_EDITION.size()},
                       {"format", "TXT"},
                       {"publicationType", "ebook"},
                       {"resourceSyncPolicy", "BOOK_FILE"},
                       {"sourceFileName", "Book.txt"},
                       {"sourceFileNameKey", "book.txt"}};
  json::object mutation{{"entityType", "PUBLICATION"}, {"entityId", "c-first"}, {"payload", payload}};
  server().control("device-push", json::serialize(json::object{
                                      {"userId", 5}, {"deviceId", "dev-2"}, {"mutations", json::array{mutation}}}));
  cloud_holds("c-first", FIRST_EDITION);
  auto second = import_book_file(state(), edition(SECOND_EDITION), std::string("ebook"), BookImportOptions{});
  ASSERT_TRUE(second && second->kind == ImportOutcome::Kind::Imported);
  const std::string local = second->publication->id;

  add_account(ACCOUNT, true);
  ASSERT_TRUE(engine_.tokens.write_stored_token(ACCOUNT, TOKEN));
  engine_.first_sync = default_first_sync_store();
  settle();
  ASSERT_EQ(text("SELECT phase FROM reader_sync_runtime"), "AWAITING_CONFIRMATION") << "the pair waits for the user";
  ASSERT_TRUE(apply_confirmed_bootstrap(state(), ACCOUNT, {local}, "LOCAL",
                                        {BootstrapPublicationDecision{local, "c-first", "SAME_BOOK", "CURRENT"}}));
  settle();

  EXPECT_EQ(cards(), std::vector<std::string>{"local " + local});
  EXPECT_EQ(cloud_of(local), "c-first");
  EXPECT_EQ(held_content_hash("c-first"), sha256_hex(FIRST_EDITION)) << "the record names the file the cloud holds";
}

}  // namespace
}  // namespace brelm
