// A large library for the benchmarks: publications with shelves, memberships, reading positions and cover paths,
// written into the library database of a data root (migrated as the app migrates it at start). Used by the
// listing benchmark on a temporary data root and by bench_seed_library to seed one the app then opens (with the
// managed files and covers on disk, since the app's start-up marks publications without files unavailable).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/record_bounds.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "formats/comic_manifest.hpp"
#include "platform/crypto.hpp"
#include "platform/images.hpp"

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

inline void fixture_write(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (ec || !out) fixture_fail("a library file could not be written");
}

// A few cover pictures (a diagonal gradient in different colours) at the size covers are stored.
inline std::vector<std::string> fixture_covers() {
  std::vector<std::string> covers;
  for (int k = 0; k < 8; ++k) {
    Image image;
    image.width = 300;
    image.height = 420;
    image.channels = 3;
    image.pixels.resize(std::size_t{image.width} * image.height * 3);
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < image.width; ++x) {
        auto* px = &image.pixels[(std::size_t{y} * image.width + x) * 3];
        px[0] = static_cast<std::uint8_t>((x + y + k * 40) % 256);
        px[1] = static_cast<std::uint8_t>((y * 2 + k * 90) % 256);
        px[2] = static_cast<std::uint8_t>((x * 3 + k * 25) % 256);
      }
    auto png = encode_png(image, PngEffort::Fast);
    if (!png) fixture_fail("a cover could not be encoded");
    covers.push_back(std::move(*png));
  }
  return covers;
}

// The managed files of one publication: a small stand-in book file, or for a comic a manifest of one volume package
// whose file has the recorded size (its content is never read unless the comic is opened).
inline std::string fixture_book_bytes(const std::string& id) { return "stand-in book " + id; }

inline void fixture_files(const std::filesystem::path& folder, const std::string& id, bool comic) {
  if (!comic) {
    fixture_write(folder / "source.epub", fixture_book_bytes(id));
    return;
  }
  const std::string package_bytes = "stand-in volume " + id;
  ComicManifest manifest;
  manifest.title = id;
  manifest.packages.push_back(ComicPackage{"1", sha256_hex(package_bytes), package_bytes.size(),
                                           {ComicPage{"001.png", sha256_hex(id), 1, 1, 1}}});
  fixture_write(folder / "volumes" / (manifest.packages[0].sha256 + ".cbz"), package_bytes);
  fixture_write(folder / "manifest.json", comic_manifest_bytes(manifest));
}

// The pictures are written once each under "library/.bench-covers" and hard-linked into place, which keeps a
// library of 100,000 covers to a few hundred kilobytes on disk.
inline void fixture_cover(const std::filesystem::path& data_root, const std::string& relative, int i,
                          const std::vector<std::string>& covers) {
  const std::size_t k = static_cast<std::size_t>(i) % covers.size();
  const auto original = data_root / "library" / ".bench-covers" / ("cover-" + std::to_string(k) + ".png");
  std::error_code ec;
  if (!std::filesystem::exists(original, ec)) fixture_write(original, covers[k]);
  std::filesystem::create_directories((data_root / relative).parent_path(), ec);
  std::filesystem::create_hard_link(original, data_root / relative, ec);
  if (ec) fixture_write(data_root / relative, covers[k]);
}

struct FixtureOptions {
  // Writes each publication's managed files and cover picture under the data root.
  bool files = false;
  // Every title, author and file name as long as a record may hold: the bound's characters, each three bytes.
  bool at_bounds = false;
};

// `start` followed by wide characters (three bytes each) up to `characters` characters in all; `start` is ASCII.
inline std::string fixture_text_at_bound(const std::string& start, std::size_t characters) {
  std::string text = start;
  for (std::size_t i = start.size(); i < characters; ++i) text += "\xE4\xB9\xA6";  // U+4E66
  return text;
}

// Fills the (migrated) library database of `state` with `count` publications in one transaction. 60% of them have
// a reading position, 80% a cover path, half sit on one or two of SHELF_COUNT shelves; one in ten is a comic
// stored as volume packages. Without `options.files` no file is written (the paths lead nowhere).
inline void fill_library(const AppState& state, int count, FixtureOptions options = {}) {
  if (!migrate_database(state)) fixture_fail("the database could not be migrated");
  auto db = open_connection(state);
  if (!db) fixture_fail("the database could not be opened");
  const std::vector<std::string> covers = options.files ? fixture_covers() : std::vector<std::string>{};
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
    if (options.files) {
      fixture_files(state.data_root / folder, id, comic);
      if (i == 0 && !read_comic_manifest(state.data_root / folder / "manifest.json"))
        fixture_fail("the stand-in comic manifest is not valid");
    }
    // A written stand-in book is recorded with its own size: the start-up check retires a book file of another.
    const std::int64_t size =
        options.files && !comic ? static_cast<std::int64_t>(fixture_book_bytes(id).size()) : 1048576;
    fixture_must(
        db->execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, 'application/epub+zip', ?5)",
                    "a-" + id, hash, folder + (comic ? "manifest.json" : "source.epub"), size, created));
    std::optional<std::string> cover;
    if (i % 5 != 0) {
      // Same length as the listing benchmark's paths; the written pictures are PNG.
      cover = folder + (options.files ? "cover.png" : "cover.jpg");
      if (options.files) fixture_cover(state.data_root, *cover, i, covers);
    }
    std::string title = "Book number " + std::to_string(i);
    std::string author = "Author " + std::to_string(i % 997);
    std::optional<std::string> user_title = i % 50 == 0 ? std::optional<std::string>("My title") : std::nullopt;
    std::optional<std::string> file_name =
        i % 7 == 0 ? std::optional<std::string>() : std::optional<std::string>(title + ".epub");
    std::string file_key = "book number " + std::to_string(i) + ".epub";
    if (options.at_bounds) {
      title = fixture_text_at_bound(title + " ", TITLE_CHARACTERS);
      author = fixture_text_at_bound(author + " ", AUTHOR_CHARACTERS);
      if (user_title) user_title = fixture_text_at_bound(*user_title + " ", TITLE_CHARACTERS);
      if (file_name) file_name = fixture_text_at_bound(std::to_string(i) + " ", FILE_NAME_CHARACTERS - 5) + ".epub";
      file_key = fixture_text_at_bound(std::to_string(i) + " ", FILE_NAME_CHARACTERS - 5) + ".epub";
    }
    fixture_must(db->execute(
        "INSERT INTO publication (id, publication_type, format, title, author, user_title, source_asset_id, "
        "cover_relative_path, cover_source, page_count, created_at, updated_at, source_file_name, "
        "source_file_name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'EMBEDDED', ?9, ?10, ?10, ?11, ?12)",
        id, comic ? "comic" : "ebook", comic ? "DIR" : "EPUB", title, author, user_title, "a-" + id, cover,
        comic ? std::optional<std::int64_t>(180) : std::nullopt, created, file_name, file_key));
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
