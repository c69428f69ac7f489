// Benchmark of importing books: 1,000 generated TXT books of mixed sizes (1 KiB to 512 KiB, about 160 MiB in all)
// are imported into a fresh temporary data root, and the same files are copied with `cp` and hashed with
// `sha256sum` in the same run as the yardstick. Prints both times and their ratio. The import also flushes each
// copy to disk before it renames it into the library, which `cp` does not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "db/migrate_database.hpp"
#include "library/import_service.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int BOOK_COUNT = 1000;
constexpr std::size_t SIZES[] = {1024, 16 * 1024, 128 * 1024, 512 * 1024};

struct Corpus {
  fs::path root;
  fs::path books;
  std::vector<std::string> paths;
  Corpus() {
    root = fs::temp_directory_path() / ("brelm-bench-import-" + std::to_string(::getpid()));
    books = root / "books";
    fs::create_directories(books);
    std::string chunk;
    for (int i = 0; i < BOOK_COUNT; ++i) {
      const std::size_t size = SIZES[i % 4];
      std::string text = "第" + std::to_string(i) + "章\n";
      while (text.size() < size) text += "天地玄黄，宇宙洪荒。" + std::to_string(text.size()) + "\n";
      text.resize(size);
      const fs::path p = books / ("book-" + std::to_string(i) + ".txt");
      std::ofstream(p, std::ios::binary) << text;
      paths.push_back(p.string());
    }
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

double g_import_seconds = 0;
double g_baseline_seconds = 0;
int g_run = 0;

void BM_import_books(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    const fs::path data = corpus().root / ("data-" + std::to_string(g_run++));
    brelm::AppState state = brelm::create_app_state(data);
    if (!brelm::migrate_database(state)) st.SkipWithError("database could not be created");
    st.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto results = brelm::import_book_paths(state, corpus().paths, std::string("ebook"), false);
    g_import_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& r : results)
      if (r.status != "imported") st.SkipWithError("a book was not imported");
    st.PauseTiming();
    std::error_code ec;
    fs::remove_all(data, ec);
    st.ResumeTiming();
  }
}

void BM_cp_and_sha256sum(benchmark::State& st) {
  for (auto _ : st) {
    const fs::path target = corpus().root / "copy";
    fs::create_directories(target);
    const std::string dir = corpus().books.string();
    const std::string cmd = "cp \"" + dir + "\"/*.txt \"" + target.string() + "\"/ && sha256sum \"" + dir +
                            "\"/*.txt > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("cp or sha256sum failed");
    g_baseline_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code ec;
    fs::remove_all(target, ec);
  }
}

BENCHMARK(BM_cp_and_sha256sum)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_books)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  corpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_baseline_seconds > 0)
    std::printf("import of %d books: %.3f s; cp + sha256sum: %.3f s; ratio %.2f\n", BOOK_COUNT, g_import_seconds,
                g_baseline_seconds, g_import_seconds / g_baseline_seconds);
  return 0;
}
