// Benchmark of importing books against copying them: 1,000 generated TXT books of mixed sizes (1 KiB to 512 KiB,
// about 160 MiB in all), and ten 100 MiB PDF-named books, are imported with `import_book_paths` (the body of
// "import_books") into fresh data roots, and the same files are copied with `cp` and hashed with `sha256sum` as the
// yardstick. The two alternate for three rounds in one run, and the best time of each is compared, so that load
// from other programs hits both alike. Last, one 2 GiB book is imported and the peak resident memory is printed
// before and after it: the import streams the file, so the peak does not grow with the file's size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "db/migrate_database.hpp"
#include "library/import_service.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int SMALL_BOOK_COUNT = 1000;
constexpr std::size_t SMALL_SIZES[] = {1024, 16 * 1024, 128 * 1024, 512 * 1024};
constexpr int LARGE_BOOK_COUNT = 10;
constexpr std::uint64_t LARGE_BOOK_BYTES = 100ull * 1024 * 1024;
constexpr std::uint64_t HUGE_BOOK_BYTES = 2048ull * 1024 * 1024;
constexpr int ROUNDS = 3;

const fs::path& bench_root() {
  static const fs::path root = fs::temp_directory_path() / ("brelm-bench-import-" + std::to_string(::getpid()));
  return root;
}

// Pseudo-random bytes written in 4 MiB chunks, so that no file is ever held in memory whole.
void write_noise(const fs::path& path, std::uint64_t bytes, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> chunk(512 * 1024);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t written = 0; written < bytes;) {
    for (auto& word : chunk) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(bytes - written, chunk.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

struct Corpus {
  fs::path folder;
  std::string glob;  // the files for the shell yardstick
  std::vector<std::string> paths;
};

Corpus small_corpus() {
  Corpus c{bench_root() / "small", "*.txt", {}};
  fs::create_directories(c.folder);
  for (int i = 0; i < SMALL_BOOK_COUNT; ++i) {
    const std::size_t size = SMALL_SIZES[i % 4];
    std::string text = "第" + std::to_string(i) + "章\n";
    while (text.size() < size) text += "天地玄黄，宇宙洪荒。" + std::to_string(text.size()) + "\n";
    text.resize(size);
    const fs::path p = c.folder / ("book-" + std::to_string(i) + ".txt");
    std::ofstream(p, std::ios::binary) << text;
    c.paths.push_back(p.string());
  }
  return c;
}

Corpus large_corpus() {
  Corpus c{bench_root() / "large", "*.pdf", {}};
  fs::create_directories(c.folder);
  for (int i = 0; i < LARGE_BOOK_COUNT; ++i) {
    const fs::path p = c.folder / ("large-" + std::to_string(i) + ".pdf");
    write_noise(p, LARGE_BOOK_BYTES, static_cast<std::uint64_t>(i) + 1);
    c.paths.push_back(p.string());
  }
  return c;
}

double seconds_of(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = work() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int g_data_roots = 0;

// Imports the corpus into a fresh, migrated data root; the data root is removed afterwards (not timed).
bool import_corpus(const Corpus& c, double& seconds) {
  const fs::path data = bench_root() / ("data-" + std::to_string(g_data_roots++));
  brelm::AppState state = brelm::create_app_state(data);
  if (!brelm::migrate_database(state)) return false;
  bool ok = true;
  seconds = seconds_of(
      [&] {
        auto results = brelm::import_book_paths(state, c.paths, std::string("ebook"), false);
        return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.status == "imported"; });
      },
      ok);
  std::error_code ec;
  fs::remove_all(data, ec);
  return ok;
}

bool copy_and_hash(const Corpus& c, double& seconds) {
  const fs::path target = bench_root() / "copy";
  fs::create_directories(target);
  const std::string from = "\"" + c.folder.string() + "\"/" + c.glob;
  const std::string cmd = "cp " + from + " \"" + target.string() + "\"/ && sha256sum " + from + " > /dev/null";
  bool ok = true;
  seconds = seconds_of([&] { return std::system(cmd.c_str()) == 0; }, ok);
  std::error_code ec;
  fs::remove_all(target, ec);
  return ok;
}

struct Comparison {
  double import_best = 0;
  double baseline_best = 0;
};

Comparison compare(benchmark::State& st, const Corpus& c) {
  Comparison out{1e9, 1e9};
  for (int round = 0; round < ROUNDS; ++round) {
    double baseline = 0, imported = 0;
    if (!copy_and_hash(c, baseline)) st.SkipWithError("cp or sha256sum failed");
    if (!import_corpus(c, imported)) st.SkipWithError("a book was not imported");
    out.baseline_best = std::min(out.baseline_best, baseline);
    out.import_best = std::min(out.import_best, imported);
  }
  return out;
}

Comparison g_small, g_large;
long g_rss_before_kib = 0, g_rss_after_kib = 0;
double g_huge_seconds = 0;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_small_books(benchmark::State& st) {
  const Corpus c = small_corpus();
  for (auto _ : st) g_small = compare(st, c);
}

void BM_large_books(benchmark::State& st) {
  const Corpus c = large_corpus();
  for (auto _ : st) g_large = compare(st, c);
  std::error_code ec;
  fs::remove_all(c.folder, ec);
}

void BM_huge_book_memory(benchmark::State& st) {
  Corpus c{bench_root() / "huge", "*.pdf", {(bench_root() / "huge" / "huge.pdf").string()}};
  fs::create_directories(c.folder);
  write_noise(c.paths[0], HUGE_BOOK_BYTES, 99);
  for (auto _ : st) {
    g_rss_before_kib = peak_rss_kib();
    if (!import_corpus(c, g_huge_seconds)) st.SkipWithError("the 2 GiB book was not imported");
    g_rss_after_kib = peak_rss_kib();
  }
  std::error_code ec;
  fs::remove_all(c.folder, ec);
}

BENCHMARK(BM_small_books)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_large_books)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_huge_book_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

void print(const char* what, const Comparison& c, double aim) {
  if (c.baseline_best <= 0 || c.baseline_best >= 1e9) return;
  std::printf("%s: import %.3f s; cp + sha256sum %.3f s; ratio %.2f (aim: at most %.1f)\n", what, c.import_best,
              c.baseline_best, c.import_best / c.baseline_best, aim);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("best of %d alternating rounds each:\n", ROUNDS);
  print("1,000 small books (160 MiB)", g_small, 2.0);
  print("ten 100 MiB books", g_large, 1.2);
  if (g_rss_after_kib > 0)
    std::printf("2 GiB book imported in %.3f s; peak resident memory %.1f MiB before it, %.1f MiB after it\n",
                g_huge_seconds, g_rss_before_kib / 1024.0, g_rss_after_kib / 1024.0);
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
  return 0;
}
