// The publication export against a real library and real folders: a book copied and named, a second copy numbered,
// a comic's volumes as a folder, the start's refusals, a file whose bytes no longer match, and cancelling.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "formats/comic_manifest.hpp"
#include "notes/export_service.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

// A migrated library in its own temporary directory, with services the test controls. dir is
// declared first because state and destination are built from its path, and members are destroyed
// in reverse order, so the directory outlives them.
struct ExportLibrary {
  test::TempDir dir;
  AppState state = create_app_state(dir.path() / "root");
  fs::path destination = dir.path() / "exports";
  std::vector<std::string> events;  // phases of "reader-export-changed", in order
  std::vector<std::function<void()>> queued;
  // When true, the job runs inside the start call, so the export has ended by the time start
  // returns. When false, it waits in queued until the test calls it.
  bool run_now = true;
  // One TiB, so the space check passes unless a test lowers the value.
  std::uint64_t free_bytes = 1ULL << 40;

  ExportLibrary() {
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion cannot be used in a constructor.
    EXPECT_TRUE(migrate_database(state));
    fs::create_directories(destination);
  }

  // The lambdas capture this and read the fields when called, so a test can change run_now or
  // free_bytes between starts. The object must outlive the jobs it has queued.
  ExportServices services() {
    return {[this](std::function<void()> job) {
              if (run_now)
                job();
              else
                queued.push_back(std::move(job));
            },
            [this](std::string_view event, std::string payload) {
              EXPECT_EQ(event, "reader-export-changed");
              auto status = boost::json::parse(payload).as_object();
              std::string phase(status.at("phase").as_string());
              // An error key is joined to its phase with a space, giving entries such as "FAILED
              // EXPORT_CHECKSUM_FAILED". at() throws on an absent key, so the payload must carry
              // errorKey even when it is null.
              if (!status.at("errorKey").is_null()) phase += " " + std::string(status.at("errorKey").as_string());
              events.push_back(phase);
            },
            [this](const fs::path&) -> LibraryResult<std::uint64_t> { return free_bytes; }};
  }

  // Writes database rows without touching the disk, so a test can also record a publication whose
  // file does not exist. The asset goes in first because the publication refers to it by the id
  // "asset-" plus its own.
  void record(const std::string& id, const std::string& format, const std::string& title,
              const std::optional<std::string>& file_name, const std::string& relative, const std::string& hash,
              std::uint64_t size) {
    auto c = std::move(*open_connection(state));
    ASSERT_TRUE(c.execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, "
                          "created_at) VALUES (?1, ?2, ?3, ?4, 'application/octet-stream', 't')",
                          "asset-" + id, hash, relative, static_cast<std::int64_t>(size)));
    ASSERT_TRUE(c.execute("INSERT INTO publication (id, publication_type, format, title, source_asset_id, "
                          "source_file_name, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 't', 't')",
                          id, format == "DIR" ? "comic" : "ebook", format, title, "asset-" + id, file_name));
  }

  // Records the true hash and size of the bytes at this moment. A test that later overwrites the
  // returned path creates a mismatch with the database.
  fs::path add_book(const std::string& id, const std::string& title, const std::string& bytes,
                    const std::string& ext = "epub", std::optional<std::string> file_name = std::nullopt) {
    const std::string relative = "library/" + id + "/source." + ext;
    test::write_file(state.data_root / relative, bytes);
    record(id, "EPUB", title, file_name, relative, sha256_hex(bytes), bytes.size());
    return state.data_root / relative;
  }

  // Stores each volume under the SHA-256 of its bytes, while its title and position live in the
  // manifest. The asset row's hash and size do not describe the manifest file, and the tests still
  // expect such a comic to export.
  void add_comic(const std::string& id, const std::string& title, int volumes) {
    const fs::path folder = state.data_root / "library" / id;
    fs::create_directories(folder / "volumes");
    ComicManifest manifest;
    manifest.title = title;
    for (int v = 1; v <= volumes; ++v) {
      // Plain text and not a real archive, so the export has to copy volumes without unpacking
      // them.
      const std::string bytes = "package bytes of volume " + std::to_string(v);
      ComicPackage package{"Vol " + std::to_string(v), sha256_hex(bytes), bytes.size(),
                           {{"001.png", sha256_hex("page"), 4, 10, 10}}};
      test::write_file(folder / "volumes" / (package.sha256 + ".cbz"), bytes);
      manifest.packages.push_back(package);
    }
    test::write_file(folder / "manifest.json", comic_manifest_bytes(manifest));
    record(id, "DIR", title, std::nullopt, "library/" + id + "/manifest.json", "h-" + id, 1);
  }

  // Reduces the result to one string to compare: "task" or the error key. "task" means that the
  // export was accepted, not that it succeeded; the outcome shows up in events.
  std::string start(const std::string& id, const fs::path& where) {
    auto task = start_publication_export(state, id, where, services());
    return task ? "task" : task.error().detail();
  }

  std::vector<std::string> exported() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(destination))
      names.push_back(fs::relative(e.path(), destination).string());
    // Directory iteration has no defined order, so the names are sorted. The list holds folders as
    // well as files.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(export_service, a_book_is_copied_under_its_title_and_a_second_copy_is_numbered) {
  ExportLibrary lib;
  lib.add_book("b1", "Notes: on Rain", "epub bytes");
  // This book has a recorded source file name, and the expected copies follow it, upper-case FB2
  // included, instead of the title or the managed file's name.
  lib.add_book("b2", "Other", "fb2 bytes", "fb2.zip", std::string("My Book.FB2.zip"));
  EXPECT_EQ(lib.start("b1", lib.destination), "task");
  EXPECT_EQ(lib.start("b1", lib.destination), "task");
  EXPECT_EQ(lib.start("b2", lib.destination), "task");
  EXPECT_EQ(lib.start("b2", lib.destination), "task");
  // A space sorts before a dot, so the numbered copy comes first in each pair.
  EXPECT_EQ(lib.exported(), (std::vector<std::string>{"My Book (1).FB2.zip", "My Book.FB2.zip", "Notes_ on Rain (1).epub",
                                                      "Notes_ on Rain.epub"}));
  EXPECT_EQ(test::read_file(lib.destination / "Notes_ on Rain.epub"), "epub bytes");
  EXPECT_EQ(lib.events, (std::vector<std::string>{"COPYING", "DONE", "COPYING", "DONE", "COPYING", "DONE", "COPYING",
                                                  "DONE"}));
  auto status = lib.state.export_state->lock()->status;
  ASSERT_TRUE(status);
  EXPECT_EQ(status->copied_bytes, status->total_bytes);
  EXPECT_EQ(status->file_count, 1u);
  EXPECT_TRUE(lib.state.exporting_publications->lock()->empty());  // the claim ended with the export
}

TEST(export_service, a_comic_becomes_a_folder_of_numbered_volumes) {
  ExportLibrary lib;
  lib.add_comic("c1", "Big Comic", 3);
  EXPECT_EQ(lib.start("c1", lib.destination), "task");
  // The number is the volume's position in the manifest, padded to three digits.
  EXPECT_EQ(lib.exported(), (std::vector<std::string>{"Big Comic", "Big Comic/001 - Vol 1.cbz",
                                                      "Big Comic/002 - Vol 2.cbz", "Big Comic/003 - Vol 3.cbz"}));
  EXPECT_EQ(test::read_file(lib.destination / "Big Comic/002 - Vol 2.cbz"), "package bytes of volume 2");
  EXPECT_EQ(lib.start("c1", lib.destination), "task");
  EXPECT_TRUE(fs::is_directory(lib.destination / "Big Comic (1)"));
}

TEST(export_service, the_start_refuses_what_cannot_be_exported_and_changes_nothing) {
  ExportLibrary lib;
  const fs::path book = lib.add_book("b1", "Title", "0123456789");
  // This row's path leads out of the data root. It must be refused with the same key as an id that
  // has no row at all.
  lib.record("cloud", "EPUB", "Cloud", std::nullopt, "../outside/source.epub", "h", 3);
  test::write_file(lib.destination / "a-file", "x");
  const std::pair<fs::path, const char*> destinations[] = {
      {lib.state.data_root, "EXPORT_DESTINATION_INVALID"},
      {lib.state.data_root / "library", "EXPORT_DESTINATION_INVALID"},
      {lib.destination / "a-file", "EXPORT_DESTINATION_INVALID"},
      {lib.destination / "missing", "EXPORT_DESTINATION_INVALID"},
  };
  for (const auto& [where, key] : destinations) EXPECT_EQ(lib.start("b1", where), key) << where;
  EXPECT_EQ(lib.start("cloud", lib.destination), "EXPORT_LOCAL_REQUIRED");
  EXPECT_EQ(lib.start("nobody", lib.destination), "EXPORT_LOCAL_REQUIRED");

  // The book has 10 bytes, so one byte less than 10 plus the margin is refused. The next value is
  // exactly enough: the start further down succeeds with it.
  lib.free_bytes = 10 + EXPORT_SPACE_MARGIN_BYTES - 1;
  EXPECT_EQ(lib.start("b1", lib.destination), "EXPORT_NO_SPACE");
  lib.free_bytes = 10 + EXPORT_SPACE_MARGIN_BYTES;
  lib.state.modifying_publications->lock()->insert("b1");
  EXPECT_EQ(lib.start("b1", lib.destination), "EXPORT_BUSY");
  lib.state.modifying_publications->lock()->clear();
  // The refusals so far came before any export began, so there is neither an event nor a status.
  EXPECT_TRUE(lib.events.empty());
  EXPECT_FALSE(lib.state.export_state->lock()->status);

  // The job stays in queued and is never run, so b1 keeps the export slot. b2 is a different
  // publication and is still refused: one export runs at a time.
  lib.run_now = false;  // one export left running
  EXPECT_EQ(lib.start("b1", lib.destination), "task");
  lib.add_book("b2", "Second", "y");
  EXPECT_EQ(lib.start("b2", lib.destination), "EXPORT_BUSY");
  EXPECT_EQ(lib.exported(), std::vector<std::string>{"a-file"});
  (void)book;
}

TEST(export_service, bytes_that_no_longer_match_fail_and_leave_nothing_behind) {
  ExportLibrary lib;
  const fs::path book = lib.add_book("b1", "Title", "original bytes");
  // Both strings have 14 bytes, so a size comparison cannot notice the change and the hash has to.
  test::write_file(book, "changed bytes!");  // same size, other content
  // The start still returns "task" because the bytes are checked inside the job, which then
  // reports the failure as an event.
  EXPECT_EQ(lib.start("b1", lib.destination), "task");
  EXPECT_EQ(lib.events, (std::vector<std::string>{"COPYING", "FAILED EXPORT_CHECKSUM_FAILED"}));
  test::write_file(book, "longer than recorded");
  EXPECT_EQ(lib.start("b1", lib.destination), "task");
  EXPECT_EQ(lib.events.back(), "FAILED EXPORT_CHECKSUM_FAILED");
  EXPECT_TRUE(lib.exported().empty());
}

TEST(export_service, only_the_running_exports_own_task_id_cancels_it) {
  ExportLibrary lib;
  lib.add_comic("c1", "Comic", 2);
  lib.run_now = false;
  auto task = start_publication_export(lib.state, "c1", lib.destination, lib.services());
  ASSERT_TRUE(task);
  // A foreign id must not touch the waiting export, which runs to DONE below.
  cancel_publication_export(lib.state, "another-task");
  ASSERT_EQ(lib.queued.size(), 1u);
  lib.queued.front()();
  EXPECT_EQ(lib.events.back(), "DONE");
  cancel_publication_export(lib.state, *task);  // after DONE: nothing changes
  EXPECT_EQ(lib.state.export_state->lock()->status->phase, "DONE");

  // The finished first job is still in the queue. Without this, front() would run it again instead
  // of the second one.
  lib.queued.clear();
  auto second = start_publication_export(lib.state, "c1", lib.destination, lib.services());
  ASSERT_TRUE(second);
  // The request arrives before the job has run. The job must notice it when it starts and end as
  // CANCELLED, without an error key, since a cancelled export is not a failed one.
  cancel_publication_export(lib.state, *second);
  lib.queued.front()();
  EXPECT_EQ(lib.events.back(), "CANCELLED");
  EXPECT_FALSE(lib.state.export_state->lock()->status->error_key);
  // What remains is the first export's folder. The cancelled one leaves no "Comic (1)" behind.
  EXPECT_EQ(lib.exported(), (std::vector<std::string>{"Comic", "Comic/001 - Vol 1.cbz", "Comic/002 - Vol 2.cbz"}));
}

}  // namespace
}  // namespace brelm
