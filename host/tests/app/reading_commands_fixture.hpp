// Shared set-up of the reading and notes command tests: a migrated library in a temporary data root, publications
// inserted by plain SQL, comic page files the page sources list, a grant list standing in for the shell's dialog
// grants, and a dispatcher that has the reading and notes commands registered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_harness.hpp"
#include "commands/notes_commands.hpp"
#include "commands/reading_commands.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

struct ReadingCommands {
  TempDir dir{"reading"};
  AppState state = create_app_state(dir / "Brelm-Reader");
  std::vector<std::filesystem::path> granted;
  std::map<std::string, std::vector<std::string>> pages;  // publication id to page paths relative to the data root
  std::atomic<std::thread::id> page_lookup_thread;         // the thread that last asked for a comic's pages
  SyncWorker worker = *new_reader_api_client();
  Harness h{[this] {
    CommandRegistry r;
    add_reading_commands(r);
    NotesCommandServices services;
    services.is_granted = [this](const std::filesystem::path& p) {
      return std::find(granted.begin(), granted.end(), p) != granted.end();
    };
    services.page_sources.comic_page_paths = [this](const AppState&,
                                                    std::string_view id) -> std::optional<std::vector<std::string>> {
      page_lookup_thread = std::this_thread::get_id();
      auto it = pages.find(std::string(id));
      if (it == pages.end()) return std::nullopt;
      return it->second;
    };
    add_notes_commands(r, std::move(services));
    return r;
  }()};

  ReadingCommands() {
    EXPECT_TRUE(migrate_database(state));
    h.dispatcher.managed().manage_state(state);
    h.dispatcher.managed().manage_worker(worker);
  }

  LibraryDatabase db() const {
    auto opened = LibraryDatabase::open(state.database_path);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }
  void exec(const std::string& sql) const {
    auto d = db();
    auto done = d.execute(sql);
    ASSERT_TRUE(done) << done.error().detail();
  }
  // The first column of the first row as text ("<none>" without a row, "<null>" for NULL).
  std::string sql_text(const std::string& sql) const {
    auto d = db();
    auto value = d.query_optional(sql, [](const Row& r) { return r.optional_text(0).value_or("<null>"); });
    EXPECT_TRUE(value) << value.error().detail();
    return value && *value ? **value : "<none>";
  }

  void add_publication(const std::string& id, const std::string& type = "ebook", const std::string& format = "EPUB",
                       const std::string& title = "Title") const {
    auto d = db();
    auto asset = d.execute(
        "INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) "
        "VALUES (?1, ?1, 'library/' || ?1 || '/source', 1, 'application/octet-stream', '2024-01-01T00:00:00+00:00')",
        "asset-" + id);
    ASSERT_TRUE(asset) << asset.error().detail();
    auto publication = d.execute(
        "INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, 'Author', ?5, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')",
        id, type, format, title, "asset-" + id);
    ASSERT_TRUE(publication) << publication.error().detail();
  }
  // A comic of `count` page files "library/<id>/pages/NN.png" that the page sources list in order.
  void add_comic(const std::string& id, int count) {
    add_publication(id, "comic", "DIR", "Comic " + id);
    for (int i = 0; i < count; ++i) {
      const std::string relative = "library/" + id + "/pages/0" + std::to_string(i) + ".png";
      write_file(state.data_root / relative, "page " + std::to_string(i) + " of " + id);
      pages[id].push_back(relative);
    }
  }

  // "ok <body>" or "error <body>", the way the web interface tells the two apart.
  std::string answer(const std::string& name, const boost::json::object& args) {
    auto reply = h.call(name, boost::json::serialize(args));
    if (!reply) return "<not handled>";
    return (reply->ok ? "ok " : "error ") + reply->body;
  }
  boost::json::value ok_json(const std::string& name, const boost::json::object& args) {
    auto reply = h.call(name, boost::json::serialize(args));
    EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->body : "no reply");
    if (!reply || !reply->ok) return nullptr;
    return boost::json::parse(reply->body);
  }
  // Takes the sync loop's pending wake-up, if there is one.
  bool took_wake() { return worker.wake->wait_for(std::chrono::milliseconds(0)); }
};

inline std::string error_text(const std::string& message) {
  return "error " + boost::json::serialize(boost::json::string(message));
}

}  // namespace brelm::test
