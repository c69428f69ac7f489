// The import decisions on a real library database with a stand-in import that records what it was asked: every row
// of the file-name conflict table and of the deleted-history table for a book, and the failures that must write
// nothing.
#include <gtest/gtest.h>

#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_records.hpp"
#include "library/import_decisions.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
using Kind = DecisionImportOutcome::Kind;

struct DecisionLibrary {
  test::TempDir dir{"decisions"};
  AppState state = create_app_state(dir.path() / "root");
  // Grows in step with kinds, so one index names the same call in both. The options are copied,
  // since the import receives them only by reference.
  std::vector<DecisionImportOptions> calls;
  std::vector<std::string> kinds;  // "book" or "comic", per call
  // When set, the call is still recorded, but no row is written and the outcome carries an empty
  // publication.
  std::optional<Kind> answer_kind;  // set: the import answers this instead of importing
  int next_id = 0;

  DecisionLibrary() { EXPECT_TRUE(migrate_database(state)); }

  // Opens a new connection for each use. In exec and number it is a temporary that closes at the
  // end of the statement, so the fixture holds none open while a decision runs.
  LibraryDatabase db() {
    auto db = open_connection(state);
    EXPECT_TRUE(db);
    return std::move(*db);
  }
  // ASSERT_TRUE returns from this helper only: a failed statement marks the test as failed, but
  // the caller goes on.
  void exec(const std::string& sql) {
    auto r = db().execute(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().detail();
  }
  // A failed query gives -1, a value that no test expects as a count or a flag.
  std::int64_t number(const std::string& sql) {
    auto r = db().query_row(sql, [](const Row& row) { return row.integer(0); });
    EXPECT_TRUE(r) << sql;
    return r ? *r : -1;
  }

  // The key is stored unchanged as both name and key, so pass it in lower case. All arguments are
  // pasted into the SQL and must hold no single quote. The title becomes "Title " plus the id,
  // which the open-reader message quotes.
  void add_publication(const std::string& id, const std::string& key, const std::string& type = "ebook") {
    exec("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, state, created_at) "
         "VALUES ('asset-" + id + "', 'hash-" + id + "', 'library/hash-" + id + "/source.epub', 1, 'm', 'ready', 't')");
    exec("INSERT INTO publication (id, publication_type, format, title, source_asset_id, created_at, updated_at, "
         "source_file_name, source_file_name_key) VALUES ('" + id + "', '" + type + "', 'EPUB', 'Title " + id +
         "', 'asset-" + id + "', 't', 't', '" + key + "', '" + key + "')");
  }
  // The account is marked active, so its entry counts as a match for the file name. Decisions name
  // the entry by its id with a prefix: "c1" becomes "cloud:c1".
  void add_cloud_entry(const std::string& account, const std::string& cloud_id, const std::string& key) {
    exec("INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES ('" + account + "', 1, 't')");
    exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
         "title, resource_sync_policy, cloud_file_state, updated_at, source_file_name, source_file_name_key) VALUES ('" +
         account + "', '" + cloud_id + "', 'ebook', 'EPUB', 'Cloud', 'BOOK_FILE', 'READY', 't', '" + key + "', '" +
         key + "')");
  }
  // Without account and cloud_id both columns are NULL and the binding read back is empty.
  // Parameters are bound here because pasted text, as in exec, would turn a missing value into a
  // string.
  void add_history(const std::string& id, const std::string& key, const char* account = nullptr,
                   const char* cloud_id = nullptr) {
    auto r = db().execute("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, "
                          "title, account_id, cloud_publication_id, deleted_at, source_file_name_key) "
                          "VALUES (?1, 'ebook', 'EPUB', 'Old', ?2, ?3, 't', ?4)",
                          id, account ? std::optional<std::string>(account) : std::nullopt,
                          cloud_id ? std::optional<std::string>(cloud_id) : std::nullopt, key);
    ASSERT_TRUE(r);
  }

  // A stand-in for an import: a book takes the reused id when given, else a new one; an overwrite keeps the
  // existing id and sets the flag from same_book, as the real overwrite does.
  DecisionImport import_as(std::string kind) {
    // Keeps a pointer to the library, which must therefore outlive the import. The kind is held by
    // copy.
    return [this, kind](const AppState& s, const fs::path&, const DecisionImportOptions& o)
               -> LibraryResult<DecisionImportOutcome> {
      // Recorded before anything can return, so an empty calls list proves that the import was
      // never reached.
      calls.push_back(o);
      kinds.push_back(kind);
      if (answer_kind) return DecisionImportOutcome{*answer_kind, {}};
      std::string id;
      // The id is fixed, so a test that overwrites must have seeded "local". The flag is the
      // inverse of same_book: true writes 0, false writes 1.
      if (o.overwrite_existing) {
        id = "local";
        exec("UPDATE publication SET reset_reading_history = " + std::string(o.same_book ? "0" : "1") +
             " WHERE id = 'local'");
      } else {
        // value_or evaluates its argument even when an id is given, so next_id advances for a
        // reused id as well.
        id = o.reuse_publication_id.value_or("new-" + std::to_string(++next_id));
        // The key gets a prefix so that the new row does not clash with a seeded "book.epub".
        add_publication(id, "imported-" + id, kind == "comic" ? "comic" : "ebook");
      }
      // The summary is read back from the database, so the outcome shows what was stored; a
      // missing row becomes an error instead of an empty dereference.
      auto summary = get_publication_summary(s, id);
      if (!summary || !*summary) return LibraryError::other("fake import failed");
      return DecisionImportOutcome{Kind::Imported, **summary};
    };
  }
  DecisionImports imports() { return {import_as("book"), import_as("comic")}; }
  std::int64_t reset_of(const std::string& id) {
    return number("SELECT reset_reading_history FROM publication WHERE id = '" + id + "'");
  }
};

std::string message(const LibraryError& e) { return library_error_message(e); }

TEST(decision_file_name, each_row_of_the_table_for_a_book) {
  struct Row {
    const char* name;
    bool cloud;
    const char* choice;
    const char* relation;
    const char* expected_id;          // the summary returned
    int calls;                        // imports run
    bool overwrite, same_book;        // what the import was asked
    // -1 skips the check: "cloud:c1" has no row in the publication table.
    int reset;                        // the returned publication's flag afterwards
  } rows[] = {
      {"local existing same", false, "EXISTING", "SAME_BOOK", "local", 0, false, false, 0},
      {"local existing different", false, "EXISTING", "DIFFERENT_BOOK", "local", 0, false, false, 0},
      {"cloud existing", true, "EXISTING", "DIFFERENT_BOOK", "cloud:c1", 0, false, false, -1},
      {"local current same", false, "CURRENT", "SAME_BOOK", "local", 1, true, true, 0},
      {"local current different", false, "CURRENT", "DIFFERENT_BOOK", "local", 1, true, false, 1},
      {"cloud current same", true, "CURRENT", "SAME_BOOK", "new-1", 1, false, true, 0},
      {"cloud current different", true, "CURRENT", "DIFFERENT_BOOK", "new-1", 1, false, false, 1},
  };
  for (const auto& row : rows) {
    DecisionLibrary lib;
    if (row.cloud)
      lib.add_cloud_entry("acc", "c1", "book.epub");
    else
      lib.add_publication("local", "book.epub");
    // The path says Book.epub while the seeded key is book.epub, so the match has to ignore letter
    // case.
    auto r = resolve_file_name_conflict(lib.state, lib.imports(), "/in/Book.epub", "ebook",
                                        row.cloud ? "cloud:c1" : "local", row.relation, row.choice);
    ASSERT_TRUE(r) << row.name << ": " << message(r.error());
    EXPECT_EQ(r->id, row.expected_id) << row.name;
    // Asserted, not expected, because the lines below index into calls and kinds.
    ASSERT_EQ(lib.calls.size(), static_cast<std::size_t>(row.calls)) << row.name;
    if (row.calls) {
      EXPECT_EQ(lib.kinds[0], "book") << row.name;
      EXPECT_EQ(lib.calls[0].overwrite_existing, row.overwrite) << row.name;
      EXPECT_EQ(lib.calls[0].same_book, row.same_book) << row.name;
      // A file-name decision leaves deleted history out of it: neither history id is set.
      EXPECT_FALSE(lib.calls[0].reuse_publication_id || lib.calls[0].restore_history_id) << row.name;
    }
    if (row.reset >= 0) {
      EXPECT_EQ(lib.reset_of(r->id), row.reset) << row.name;
    }
  }
}

// Relation and choice must match to the letter, so lower case or a trailing space is refused. In
// "cloud after sign-out" only the local book is seeded, so "cloud:c1" is no longer the current
// match for the name. An empty calls list shows that each refusal comes before the import.
TEST(decision_file_name, refusals_write_nothing) {
  struct Case {
    const char* name;
    std::string type, existing, relation, choice;
    std::string message;
  } cases[] = {
      {"lower-case relation", "ebook", "local", "same_book", "CURRENT", "同名书籍处理选择无效"},
      {"trailing space", "ebook", "local", "SAME_BOOK", "CURRENT ", "同名书籍处理选择无效"},
      {"another id", "ebook", "other", "SAME_BOOK", "EXISTING", "同名书籍已变化，请重新导入"},
      {"cloud after sign-out", "ebook", "cloud:c1", "SAME_BOOK", "CURRENT", "同名书籍已变化，请重新导入"},
      {"bad type", "pdf", "local", "SAME_BOOK", "CURRENT", "同名书籍类型无效"},
      {"open in reader", "ebook", "local", "SAME_BOOK", "CURRENT", "请先关闭《Title local》的阅读窗口，再覆盖导入"},
  };
  for (const auto& c : cases) {
    DecisionLibrary lib;
    lib.add_publication("local", "book.epub");
    // Names the seeded book as the one open in the reader, which blocks an overwrite of it.
    if (std::string(c.name) == "open in reader") *lib.state.current_reader_publication->lock() = "local";
    auto r = resolve_file_name_conflict(lib.state, lib.imports(), "/in/book.epub", c.type, c.existing, c.relation,
                                        c.choice);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(message(r.error()), c.message) << c.name;
    EXPECT_TRUE(lib.calls.empty()) << c.name;
  }
  // "EXISTING" never looks at the type.
  DecisionLibrary lib;
  lib.add_publication("local", "book.epub");
  // The same "pdf" is refused above with CURRENT; here the existing book is returned and nothing
  // is imported.
  EXPECT_TRUE(resolve_file_name_conflict(lib.state, lib.imports(), "/in/book.epub", "pdf", "local", "SAME_BOOK",
                                         "EXISTING"));
}

// The match is a cloud entry, so the publication table starts empty and a count of 0 shows that
// nothing was added. Both leftover kinds give the same message, and the type "comic" selects the
// second import.
TEST(decision_file_name, an_import_that_still_conflicts_fails) {
  for (Kind k : {Kind::Conflict, Kind::HistoryConflict}) {
    DecisionLibrary lib;
    lib.add_cloud_entry("acc", "c1", "book.epub");
    lib.answer_kind = k;
    auto r = resolve_file_name_conflict(lib.state, lib.imports(), "/in/book.epub", "comic", "cloud:c1",
                                        "DIFFERENT_BOOK", "CURRENT");
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "同名书籍处理后状态仍冲突");
    EXPECT_EQ(lib.kinds, std::vector<std::string>{"comic"});
    EXPECT_EQ(lib.number("SELECT COUNT(*) FROM publication"), 0);
  }
}

TEST(decision_history, each_row_of_the_table_for_a_book) {
  struct Row {
    const char* name;
    const char* relation;
    bool discards;
    const char* id;  // the new publication's id
    int reset;
  } rows[] = {
      {"different book", "DIFFERENT_BOOK", true, "old", 1},
      {"same book", "SAME_BOOK", false, "new-1", 0},
      {"empty relation", "", false, "new-1", 0},
  };
  for (const auto& row : rows) {
    // Unlike the file-name decision with CURRENT, this one accepts "pdf" and sends it to the book
    // import.
    for (const char* type : {"ebook", "pdf"}) {
      DecisionLibrary lib;
      lib.add_history("old", "book.epub", "acc", "c9");
      std::vector<std::string> discarded;
      // Notes the id and returns the binding without deleting the row.
      DiscardDeletedHistory discard = [&](const AppState& s, std::string_view id) {
        discarded.emplace_back(id);
        return get_deleted_history_cloud_binding(s, id);
      };
      auto r = resolve_deleted_history_decision(lib.state, lib.imports(), discard, "/in/book.epub", "old", type,
                                                row.relation);
      ASSERT_TRUE(r) << row.name << ": " << message(r.error());
      EXPECT_EQ(lib.kinds, std::vector<std::string>{"book"}) << row.name << type;
      EXPECT_EQ(discarded.size(), row.discards ? 1u : 0u) << row.name;
      const auto& o = lib.calls.at(0);
      if (row.discards) {
        // Reuse and restore exclude each other: one takes over the bare id, the other the history
        // behind it.
        EXPECT_EQ(o.reuse_publication_id, std::optional<std::string>("old"));
        EXPECT_FALSE(o.restore_history_id);
        EXPECT_FALSE(o.same_book);
      } else {
        EXPECT_EQ(o.restore_history_id, std::optional<std::string>("old"));
        EXPECT_FALSE(o.reuse_publication_id);
        EXPECT_TRUE(o.same_book);
      }
      EXPECT_FALSE(o.overwrite_existing);
      EXPECT_EQ(r->publication.id, row.id) << row.name;
      EXPECT_EQ(lib.reset_of(row.id), row.reset) << row.name;
      // The binding is the same on both paths, although the discard callback runs only for
      // DIFFERENT_BOOK.
      EXPECT_EQ(r->binding.account_id, std::optional<std::string>("acc"));
      EXPECT_EQ(r->binding.cloud_publication_id, std::optional<std::string>("c9"));
    }
  }
}

// One library serves all four calls. The row "old" survives the discards because the callback only
// reads it, and answer_kind is set only before the last two calls.
TEST(decision_history, comics_missing_history_and_leftover_conflicts) {
  DecisionLibrary lib;
  lib.add_history("old", "book.epub");
  DiscardDeletedHistory discard = [](const AppState& s, std::string_view id) {
    return get_deleted_history_cloud_binding(s, id);
  };
  // A comic never takes the deleted id.
  auto comic = resolve_deleted_history_decision(lib.state, lib.imports(), discard, "/in/c.cbz", "old", "comic",
                                                "DIFFERENT_BOOK");
  ASSERT_TRUE(comic);
  EXPECT_EQ(lib.kinds.back(), "comic");
  // For a book DIFFERENT_BOOK would set the reuse id; for a comic the import is left to choose a
  // new one.
  EXPECT_FALSE(lib.calls.back().reuse_publication_id);
  EXPECT_NE(comic->publication.id, "old");
  EXPECT_FALSE(comic->binding.account_id || comic->binding.cloud_publication_id);

  // The import would still succeed at this point, so the refusal comes from the unknown id "none".
  auto missing = resolve_deleted_history_decision(lib.state, lib.imports(), discard, "/in/b.epub", "none", "ebook",
                                                  "SAME_BOOK");
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "待恢复的历史资料不存在");

  // From here the import reports a conflict each time, and the relation decides which message
  // comes back: one for restored history, another for discarded history.
  lib.answer_kind = Kind::HistoryConflict;
  auto after_restore = resolve_deleted_history_decision(lib.state, lib.imports(), discard, "/in/b.epub", "old",
                                                        "ebook", "SAME_BOOK");
  ASSERT_FALSE(after_restore);
  EXPECT_EQ(message(after_restore.error()), "历史资料处理后仍存在导入冲突");
  auto after_discard = resolve_deleted_history_decision(lib.state, lib.imports(), discard, "/in/b.epub", "old",
                                                        "ebook", "DIFFERENT_BOOK");
  ASSERT_FALSE(after_discard);
  EXPECT_EQ(message(after_discard.error()), "旧历史清理后仍存在导入冲突");
}

}  // namespace
}  // namespace brelm
