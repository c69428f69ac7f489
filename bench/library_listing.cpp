// The library listing at scale: libraries of 10,000 and 100,000 publications (with shelves, memberships and reading
// positions) are built in a temporary data root, then the listing is timed in stages — the SQL statements alone,
// the records (SQL, joins, mapping to `PublicationSummary`, ordering), the JSON text of a list of records
// (`write_record_text`) and its value tree for comparison — and end to end as the listing command runs it
// (`list_publication_summaries_json`: query, mapping and JSON together, read by a few threads at once; also in
// one scan on one thread; and into a file, as a listing kept for its pages is), whose aim is twice the bare
// statements at most. The JSON size and the query plans are
// printed with the figures, and the command's JSON is checked against the records' text first.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "core/json/json_text.hpp"
#include "core/json/record_io.hpp"
#include "core/records/library_records.hpp"
#include "db/library_database.hpp"
#include "db/library_listing.hpp"
#include "db/listing_stream.hpp"
#include "library_fixture.hpp"

namespace brelm {
namespace {

using Library = bench::TemporaryLibrary;

const Library& library(int count) {
  static std::map<int, Library> built;
  auto it = built.find(count);
  if (it == built.end()) it = built.emplace(count, bench::build_temporary_library(count)).first;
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

// Each of the bare statements alone at 100,000 (the listing runs them beside each other).
void listing_statement(benchmark::State& st) {
  const auto& lib = library(100'000);
  const auto query = library_listing_statements()[static_cast<std::size_t>(st.range(0))];
  for (auto _ : st) {
    auto db = open_listing_connection(lib.state);
    std::size_t rows = 0;
    auto read = db->for_each_row(query, [&](const Row& r) { rows += r.is_null(0) ? 0 : 1; });
    if (!read) st.SkipWithError(read.error().detail().c_str());
    benchmark::DoNotOptimize(rows);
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

// The processor time of the whole process so far (all its threads), in milliseconds.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// What the listing command runs: the JSON text written record by record, no list of records kept. Beside the
// time, the processor time of all its threads per listing (which is what bounds it on few cores).
void listing_end_to_end(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  std::size_t bytes = 0;
  const double cpu_before = process_cpu_ms();
  for (auto _ : st) {
    auto text = list_publication_summaries_json(lib.state);
    if (!text) st.SkipWithError(text.error().detail().c_str());
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
  st.counters["all_threads_cpu_ms"] =
      (process_cpu_ms() - cpu_before) / static_cast<double>(std::max<benchmark::IterationCount>(st.iterations(), 1));
}

// The listing a caller pages through: the same text written into a file as it is made, and its first page of 500
// read back, beside the text made in memory above (its yardstick).
void listing_end_to_end_file(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto file = list_publication_summaries_file(lib.state);
    if (!file) {
      st.SkipWithError(file.error().detail().c_str());
      break;
    }
    auto page = file->records(0, 500);
    benchmark::DoNotOptimize(page);
  }
}

// The listing a caller pages through as the command makes it: streamed, SQLite joining and ordering it with a
// bounded sorter, its first page from its own bounded statement, then the whole listing written into its file.
template <bool WHOLE>
void listing_streamed(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto streamed = StreamedListing::start(lib.state);
    if (!streamed) {
      st.SkipWithError(streamed.error().detail().c_str());
      break;
    }
    if (WHOLE) {
      auto count = ((*streamed)->proceed(), (*streamed)->index()->wait_finished());
      if (!count) st.SkipWithError(count.error().detail().c_str());
      continue;
    }
    auto page = (*streamed)->records(0, 500);
    benchmark::DoNotOptimize(page);
    st.PauseTiming();
    streamed->reset();  // stops the rest of the listing
    st.ResumeTiming();
  }
}

// The same in one scan on one thread, as a library too small to be read in parts is.
void listing_end_to_end_one_scan(benchmark::State& st) {
  const auto& lib = library(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto text = list_publication_summaries_json(lib.state, ListingSpread{1, 0});
    if (!text) st.SkipWithError(text.error().detail().c_str());
    benchmark::DoNotOptimize(text);
  }
}

// The command's JSON must be the text of the listed records, byte for byte, on the large libraries as well.
bool json_matches_records(const Library& lib, int count) {
  auto list = list_publication_summaries(lib.state);
  auto text = list_publication_summaries_json(lib.state);
  const bool same = list && text && *text == write_record_text(*list);
  std::cout << "listing JSON at " << count << " equals the records' text: " << (same ? "yes" : "NO") << "\n";
  auto file = list_publication_summaries_file(lib.state);
  auto from_file = file ? file->whole() : LibraryResult<std::string>(file.error());
  const bool same_in_file = text && from_file && *from_file == *text;
  std::cout << "listing written into a file at " << count << " equals it: " << (same_in_file ? "yes" : "NO") << "\n";
  return same && same_in_file;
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
                          std::pair{"listing_end_to_end", &listing_end_to_end},
                          std::pair{"listing_end_to_end_file", &listing_end_to_end_file},
                          std::pair{"listing_streamed_first_page", &listing_streamed<false>},
                          std::pair{"listing_streamed_whole", &listing_streamed<true>},
                          std::pair{"listing_end_to_end_one_scan", &listing_end_to_end_one_scan}})
    benchmark::RegisterBenchmark(name, fn)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
  benchmark::RegisterBenchmark("listing_statement", &listing_statement)
      ->DenseRange(0, 3)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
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
