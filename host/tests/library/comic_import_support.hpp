// Shared by the comic import and install tests: a migrated data root, small page images, a comic folder on disk,
// single-value queries on the library database and the names of what lies in "library".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "support/images_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

inline std::string comic_png(std::uint8_t shade, std::uint32_t w = 4, std::uint32_t h = 3) {
  return encode_png_bytes(make_page(w, h, {shade, shade, shade}, {0, 0, 0}, 1, 1, 1, 1));
}

struct ComicRoot {
  TempDir dir{"comic"};
  AppState state = create_app_state(dir.path() / "root");
  ComicRoot() { EXPECT_TRUE(migrate_database(state)); }

  std::filesystem::path library() const { return state.data_root / "library"; }
  // A folder of `pages` PNG pages (page01.png ...), each of its own shade.
  std::filesystem::path comic_folder(const std::string& name, int pages, std::uint8_t first_shade = 10) const {
    std::filesystem::path folder = dir.path() / "sources" / name;
    for (int i = 0; i < pages; ++i) {
      std::string file = "page" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + ".png";
      write_file(folder / file, comic_png(static_cast<std::uint8_t>(first_shade + 10 * i)));
    }
    return folder;
  }
  std::int64_t count(const std::string& sql) const {
    auto db = open_connection(state);
    EXPECT_TRUE(db);
    auto value = db->query_row(sql, [](const Row& row) { return row.integer(0); });
    EXPECT_TRUE(value) << sql;
    return value ? *value : -1;
  }
  std::string text(const std::string& sql) const {
    auto db = open_connection(state);
    EXPECT_TRUE(db);
    auto value = db->query_row(sql, [](const Row& row) { return row.text(0); });
    EXPECT_TRUE(value) << sql;
    return value ? *value : std::string();
  }
  void exec(const std::string& sql) const {
    auto db = open_connection(state);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch(sql)) << sql;
  }
  std::set<std::string> library_entries() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(library(), ec)) names.insert(e.path().filename().string());
    return names;
  }
};

}  // namespace brelm::test
