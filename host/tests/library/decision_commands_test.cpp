// The two decision commands through the dispatcher, with stand-in imports: the answer forms, the cloud-restore
// warning that leaves the local import standing, and the sync wake-up after a decision that went through.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/dispatch_harness.hpp"
#include "commands/import_decision_commands.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_records.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

// Sends JSON calls through a dispatcher built on a migrated temporary database and checks the
// reply bodies. The constructor wires three services: the import inserts rows under the id it is
// asked to reuse, the discard only reads the cloud binding, and the restore counts its calls and
// answers from cloud_answer. history() adds the row that a deleted-history call needs. Members are
// destroyed in reverse order, so the harness goes before the worker, the state and the directory.
struct DecisionCommands {
  test::TempDir dir{"decision-commands"};
  AppState state = create_app_state(dir.path() / "root");
  std::optional<SyncWorker> worker;
  std::string cloud_answer;  // empty: the cloud restore succeeds
  int restores = 0;
  std::unique_ptr<test::Harness> h;

  DecisionCommands() {
    EXPECT_TRUE(migrate_database(state));
    auto w = new_reader_api_client();
    EXPECT_TRUE(w);
    worker = *w;
    ImportDecisionServices services;
    // The requested id serves as asset id, content hash and publication id alike, so a reply
    // carrying "old" shows that the command passed reuse_publication_id through.
    services.imports.book = [](const AppState& s, const std::filesystem::path&, const DecisionImportOptions& o)
        -> LibraryResult<DecisionImportOutcome> {
      auto db = open_connection(s);
      if (!db) return db.error();
      const std::string id = o.reuse_publication_id.value_or("new");
      auto a = db->execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, "
                           "created_at) VALUES (?1, ?1, 'library/x/source.epub', 1, 'm', 't')", id);
      auto p = db->execute("INSERT INTO publication (id, publication_type, format, title, source_asset_id, "
                           "created_at, updated_at) VALUES (?1, 'ebook', 'EPUB', 'T', ?1, 't', 't')", id);
      if (!a || !p) return LibraryError::other("insert failed");
      auto summary = get_publication_summary(s, id);
      return DecisionImportOutcome{DecisionImportOutcome::Kind::Imported, **summary};
    };
    // The history row stays in place; the binding returned here tells the command whether there is
    // a cloud copy to restore.
    services.discard_deleted_history = [](const AppState& s, std::string_view id) {
      return get_deleted_history_cloud_binding(s, id);
    };
    // The lambda captures the fixture and reads cloud_answer at call time, so a test may set it
    // after construction, but the fixture must not move while the harness lives.
    services.restore_cloud_publication = [this](const AppState&, std::string_view, std::string_view,
                                                std::string_view) -> LibraryResult<void> {
      ++restores;
      if (cloud_answer.empty()) return {};
      return LibraryError::other(cloud_answer);
    };
    CommandRegistry r;
    add_import_decision_commands(r, std::move(services));
    h = std::make_unique<test::Harness>(std::move(r));
    h->dispatcher.managed().manage_state(state);
    h->dispatcher.managed().manage_worker(*worker);
  }
  // A null pointer is bound as SQL NULL, not as an empty string; this gives the rows with only
  // half a cloud binding.
  void history(const char* account, const char* cloud) {
    auto db = open_connection(state);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, "
                            "format, title, account_id, cloud_publication_id, deleted_at) "
                            "VALUES ('old', 'ebook', 'EPUB', 'Old', ?1, ?2, 't')",
                            account ? std::optional<std::string>(account) : std::nullopt,
                            cloud ? std::optional<std::string>(cloud) : std::nullopt));
  }
};

const std::string HISTORY_ARGS =
    R"({"path":"/in/b.epub","publicationId":"old","publicationType":"ebook","relation":"DIFFERENT_BOOK"})";

// The restore needs both halves of the binding: ("acc", null) and (null, "c1") leave restores at 0
// and the message null. With both present it runs once, and a failure still answers "imported",
// with its text at the end of the warning.
TEST(decision_commands, deleted_history_answers_imported_with_the_cloud_warning_or_null) {
  struct Case {
    const char* account;
    const char* cloud;
    std::string cloud_answer;
    int restores;
    std::string message;  // the JSON of the result's message
  } cases[] = {
      {"acc", "c1", "", 1, "null"},
      {"acc", "c1", "ACCOUNT_SWITCHED", 1, "\"本地资料已恢复，云端资料恢复失败：ACCOUNT_SWITCHED\""},
      {"acc", nullptr, "", 0, "null"},
      {nullptr, "c1", "", 0, "null"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row starts the counter at 0 and lets "old" be inserted again.
    DecisionCommands t;
    t.history(c.account, c.cloud);
    t.cloud_answer = c.cloud_answer;
    auto reply = t.h->call("resolve_deleted_publication_import", HISTORY_ARGS);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->ok) << reply->body;
    auto v = boost::json::parse(reply->body).as_object();
    EXPECT_EQ(v.at("status"), "imported");
    EXPECT_EQ(v.at("path"), "/in/b.epub");
    EXPECT_EQ(v.at("publication").as_object().at("id"), "old");
    // Serialising the value tells JSON null from a string, which keeps its quotes.
    EXPECT_EQ(boost::json::serialize(v.at("message")), c.message);
    EXPECT_EQ(t.restores, c.restores);
  }
}

// An error body is a bare JSON string, quotes included. The second call names a publication "x"
// that does not exist, yet the answer is about the choice: the relation "SAME" is refused before
// the publication is looked up.
TEST(decision_commands, failures_answer_with_the_message) {
  DecisionCommands t;
  auto missing = t.h->call("resolve_deleted_publication_import", HISTORY_ARGS);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->body, "\"待恢复的历史资料不存在\"");
  auto choice = t.h->call("resolve_import_filename_conflict",
                          R"({"path":"/in/b.epub","publicationType":"ebook","existingPublicationId":"x",)"
                          R"("relation":"SAME","fileChoice":"CURRENT"})");
  ASSERT_TRUE(choice);
  EXPECT_FALSE(choice->ok);
  EXPECT_EQ(choice->body, "\"同名书籍处理选择无效\"");
}

}  // namespace
}  // namespace brelm
