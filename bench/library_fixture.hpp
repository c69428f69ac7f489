// A large library for the benchmarks: publications with shelves, memberships, reading positions and cover paths,
// written into the library database of a data root (migrated as the app migrates it at start). Used by the
// listing benchmark on a temporary data root and by bench_seed_library to seed one the app then opens.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "platform/crypto.hpp"

namespace brelm::bench {

inline constexpr int SHELF_COUNT = 40;

inline std::string fixture_time_text(int day, int second) {
  char out[40];
  std::snprintf(out, sizeof out, "2026-%02d-%02dT%02d:%02d:%02d+00:00", 1 + day / 28 % 12, 1 + day % 28,
                second / 3600 % 24, second / 60 % 60, second % 60);
  return out;
}

inline void fixture_must(const LibraryResult<std::int64_t>& r) {
  if (!r) {
    std::cerr << "fixture failed: " << r.error().detail() << "\n";
    std::exit(1);
  }
}

[[noreturn]] inline void fixture_fail(const char* what) {
  std::cerr << "fixture failed: " << what << "\n";
  std::exit(1);
}

// Fills the (migrated) library database of `state` with `count` publications in one transaction. 60% of them have
// a reading position, 80% a cover path (the files themselves are not written), half sit on one or two of
// SHELF_COUNT shelves; one in ten is a comic stored as volume packages.
inline void fill_library(const AppState& state, int count) {
  if (!migrate_database(state)) fixture_fail("the database could not be migrated");
  auto db = open_connection(state);
  if (!db) fixture_fail("the database could not be opened");
  auto tx = db->begin_immediate();
  if (!tx) fixture_fail("no write transaction");
  for (int s = 0; s < SHELF_COUNT; ++s)
    fixture_must(db->execute("INSERT INTO shelf (id, name, created_at, updated_at) VALUES (?1, ?1, ?2, ?2)",
                             "shelf-" + std::to_string(s), fixture_time_text(s, 0)));
  for (int i = 0; i < count; ++i) {
    const std::string id = new_uuid_v4();
    const std::string hash = sha256_hex(id);
    const bool comic = i % 10 == 0;
    const std::string folder = "library/" + hash + "/";
    const std::string created = fixture_time_text(i % 300, i % 86400);
    fixture_must(
        db->execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) "
                    "VALUES (?1, ?2, ?3, 1048576, 'application/epub+zip', ?4)",
                    "a-" + id, hash, folder + (comic ? "manifest.json" : "source.epub"), created));
    std::optional<std::string> cover;
    if (i % 5 != 0) cover = folder + "cover.jpg";
    fixture_must(db->execute(
        "INSERT INTO publication (id, publication_type, format, title, author, user_title, source_asset_id, "
        "cover_relative_path, cover_source, page_count, created_at, updated_at, source_file_name, "
        "source_file_name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'EMBEDDED', ?9, ?10, ?10, ?11, ?12)",
        id, comic ? "comic" : "ebook", comic ? "DIR" : "EPUB", "Book number " + std::to_string(i),
        "Author " + std::to_string(i % 997), i % 50 == 0 ? std::optional<std::string>("My title") : std::nullopt,
        "a-" + id, cover, comic ? std::optional<std::int64_t>(180) : std::nullopt, created,
        i % 7 == 0 ? std::optional<std::string>()
                   : std::optional<std::string>("Book number " + std::to_string(i) + ".epub"),
        "book number " + std::to_string(i) + ".epub"));
    if (i % 5 < 3)
      fixture_must(db->execute("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, "
                               "updated_at) VALUES (?1, 'device', '{}', ?2, ?3)",
                               id, (i % 100) / 100.0, fixture_time_text(i % 250 + 20, (i * 7) % 86400)));
    if (i % 2 == 0)
      fixture_must(
          db->execute("INSERT INTO publication_shelf (publication_id, shelf_id, created_at) VALUES (?1, ?2, ?3)", id,
                      "shelf-" + std::to_string(i % SHELF_COUNT), created));
    if (i % 6 == 0)
      fixture_must(
          db->execute("INSERT INTO publication_shelf (publication_id, shelf_id, created_at) VALUES (?1, ?2, ?3)", id,
                      "shelf-" + std::to_string((i + 1) % SHELF_COUNT), created));
  }
  if (!tx->commit()) fixture_fail("the transaction did not commit");
  db->execute_batch("ANALYZE");
}

struct TemporaryLibrary {
  std::filesystem::path folder;
  AppState state;
};

// A library of `count` publications in a fresh data root under /tmp.
inline TemporaryLibrary build_temporary_library(int count) {
  char pattern[] = "/tmp/brelm-bench-XXXXXX";
  if (!mkdtemp(pattern)) fixture_fail("no temporary folder");
  TemporaryLibrary lib{pattern, create_app_state(std::filesystem::path(pattern) / "Brelm-Reader")};
  fill_library(lib.state, count);
  return lib;
}

}  // namespace brelm::bench
