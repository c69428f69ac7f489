// The library listing at scale: libraries of 10,000 and 100,000 publications (with shelves, memberships and reading
// positions) are built in a temporary data root, then the listing is timed in stages — the SQL statements alone,
// the records (SQL, joins, mapping to `PublicationSummary`, ordering), the JSON text of a list of records
// (`write_record_text`) and its value tree for comparison — and end to end as the listing command runs it
// (`list_publication_summaries_json`: query, mapping and JSON together), whose aim is twice the bare statements
// at most. The JSON size and the query plans are printed with the figures, and the command's JSON is checked
// against the records' text first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "app/json/json_text.hpp"
#include "app/json/record_io.hpp"
#include "app/records/library_records.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "db/library_listing.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

constexpr int SHELF_COUNT = 40;

struct Library {
  std::filesystem::path folder;
  AppState state;
};

std::string time_text(int day, int second) {
  char out[40];
  std::snprintf(out, sizeof out, "2026-%02d-%02dT%02d:%02d:%02d+00:00", 1 + day / 28 % 12, 1 + day % 28,
                second / 3600 % 24, second / 60 % 60, second % 60);
  return out;
}

void must(const LibraryResult<std::int64_t>& r) {
  if (!r) {
    std::cerr << "fixture failed: " << r.error().detail() << "\n";
    std::exit(1);
  }
}

// 60% of the publications have a reading position, 80% a cover, half sit on one or two shelves; one in ten is a
// comic stored as volume packages.
Library build_library(int count) {
  char pattern[] = "/tmp/brelm-bench-XXXXXX";
  if (!mkdtemp(pattern)) std::exit(1);
  Library lib{pattern, create_app_state(std::filesystem::path(pattern) / "Brelm-Reader")};
  if (!migrate_database(lib.state)) std::exit(1);
  auto db = open_connection(lib.state);
  if (!db) std::exit(1);
  auto tx = db->begin_immediate();
  if (!tx) std::exit(1);
  for (int s = 0; s < SHELF_COUNT; ++s)
    must(db->execute("INSERT INTO shelf (id, name, created_at, updated_at) VALUES (?1, ?1, ?2, ?2)",
                     "shelf-" + std::to_string(s), time_text(s, 0)));
  for (int i = 0; i < count; ++i) {
    const std::string id = new_uuid_v4();
    const std::string hash = sha256_hex(id);
    const bool comic = i % 10 == 0;
    const std::string folder = "library/" + hash + "/";
    const std::string created = time_text(i % 300, i % 86400);
    must(db->execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) "
                     "VALUES (?1, ?2, ?3, 1048576, 'application/epub+zip', ?4)",
                     "a-" + id, hash, folder + (comic ? "manifest.json" : "source.epub"), created));
    std::optional<std::string> cover;
    if (i % 5 != 0) cover = folder + "cover.jpg";
    must(db->execute(
        "INSERT INTO publication (id, publication_type, format, title, author, user_title, source_asset_id, "
        "cover_relative_path, cover_source, page_count, created_at, updated_at, source_file_name, "
        "source_file_name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'EMBEDDED', ?9, ?10, ?10, ?11, ?12)",
        id, comic ? "comic" : "ebook", comic ? "DIR" : "EPUB", "Book number " + std::to_string(i),
        "Author " + std::to_string(i % 997), i % 50 == 0 ? std::optional<std::string>("My title") : std::nullopt,
        "a-" + id, cover, comic ? std::optional<std::int64_t>(180) : std::nullopt, created,
        i % 7 == 0 ? std::optional<std::string>() : std::optional<std::string>("Book number " + std::to_string(i) + ".epub"),
        "book number " + std::to_string(i) + ".epub"));
    if (i % 5 < 3)
      must(db->execute("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, "
                       "updated_at) VALUES (?1, 'device', '{}', ?2, ?3)",
                       id, (i % 100) / 100.0, time_text(i % 250 + 20, (i * 7) % 86400)));
    if (i % 2 == 0)
      must(db->execute("INSERT INTO publication_shelf (publication_id, shelf_id, created_at) VALUES (?1, ?2, ?3)", id,
                       "shelf-" + std::to_string(i % SHELF_COUNT), created));
    if (i % 6 == 0)
      must(db->execute("INSERT INTO publication_shelf (publication_id, shelf_id, created_at) VALUES (?1, ?2, ?3)", id,
                       "shelf-" + std::to_string((i + 1) % SHELF_COUNT), created));
  }
  if (!tx->commit()) std::exit(1);
  db->execute_batch("ANALYZE");
  return lib;
}

const Library& library(int count) {
  static std::map<int, Library> built;
  auto it = built.find(count);
  if (it == built.end()) it = built.emplace(count, build_library(count)).first;
  return it->second;
}

void print_plan(const Library& lib, int count) {
  auto db = open_connection(lib.state);
  if (!db) return;
  for (auto query : library_listing_statements()) {
    auto plan = db->query_rows("EXPLAIN QUERY PLAN " + std::string(query), [](const Row& r) { return r.text(3); });
    std::cout << "query plan at " << count << " of " << query << ":\n";
    if (plan)
      for (const auto& line : *plan) std::cout << "  " << line << "\n";
  }
}

void listing_query(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto db = open_listing_connection(lib.state);
    std::size_t rows = 0;
    for (auto query : library_listing_statements()) {
      auto read = db->for_each_row(query, [&](const Row& r) { rows += r.is_null(0) ? 0 : 1; });
      if (!read) st.SkipWithError(read.error().detail().c_str());
    }
    benchmark::DoNotOptimize(rows);
    st.counters["rows"] = static_cast<double>(rows);
  }
}

void listing_records(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto list = list_publication_summaries(lib.state);
    if (!list) st.SkipWithError(list.error().detail().c_str());
    benchmark::DoNotOptimize(list);
  }
}

void listing_json(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  auto list = list_publication_summaries(lib.state);
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::string text = write_record_text(*list);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
  st.counters["bytes_per_record"] = static_cast<double>(bytes) / static_cast<double>(list->size());
}

// The value tree alone (the part of the JSON stage before the text is written).
void listing_json_tree(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  auto list = list_publication_summaries(lib.state);
  for (auto _ : st) {
    auto v = write_record(*list);
    benchmark::DoNotOptimize(v);
  }
}

// What the listing command runs: the JSON text written record by record, no list of records kept.
void listing_end_to_end(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto text = list_publication_summaries_json(lib.state);
    if (!text) st.SkipWithError(text.error().detail().c_str());
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
}

// The command's JSON must be the text of the listed records, byte for byte, on the large libraries as well.
bool json_matches_records(const Library& lib, int count) {
  auto list = list_publication_summaries(lib.state);
  auto text = list_publication_summaries_json(lib.state);
  const bool same = list && text && *text == write_record_text(*list);
  std::cout << "listing JSON at " << count << " equals the records' text: " << (same ? "yes" : "NO") << "\n";
  return same;
}

}  // namespace
}  // namespace brelm

int main(int argc, char** argv) {
  using namespace brelm;
  bool matches = true;
  for (int n : {10'000, 100'000}) {
    library(n);
    print_plan(library(n), n);
    if (!json_matches_records(library(n), n)) matches = false;
  }
  for (auto [name, fn] : {std::pair{"listing_query", &listing_query}, std::pair{"listing_records", &listing_records},
                          std::pair{"listing_json", &listing_json}, std::pair{"listing_json_tree", &listing_json_tree},
                          std::pair{"listing_end_to_end", &listing_end_to_end}})
    benchmark::RegisterBenchmark(name, fn)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // BRELM_BENCH_KEEP=1 leaves the libraries in /tmp for a look with the sqlite3 shell.
  const char* keep = std::getenv("BRELM_BENCH_KEEP");
  for (int n : {10'000, 100'000}) {
    std::error_code ec;
    if (keep && *keep == '1')
      std::cout << "kept " << library(n).state.database_path << "\n";
    else
      std::filesystem::remove_all(library(n).folder, ec);
  }
  return matches ? 0 : 1;
}
