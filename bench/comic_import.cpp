// Import of a generated 500-page comic folder (1200 x 1800 JPEG pages, each its own bytes) into a fresh library,
// beside `zip -0 -r` of the same folder in the same run: the stored-ZIP copy is the floor the import's packaging
// can approach; the rest is measuring pages (SHA-256, header probe), the manifest and the database record.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "core/app_state.hpp"
#include "db/migrate_database.hpp"
#include "library/comic_import.hpp"
#include "platform/crypto.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The benchmark names below spell out 500 pages and do not follow this constant.
constexpr int PAGES = 500;
constexpr int WIDTH = 1200, HEIGHT = 1800;

std::string encode_grain_jpeg() {
  std::vector<unsigned char> pixels(std::size_t{WIDTH} * HEIGHT * 3);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> grain(0, 40);
  // The first term is at most 199 and the grain at most 40, so the sum stays within 239 and never
  // wraps in a byte. With x = 150, y = 100 and c = 1 it is 250 % 200 = 50 plus grain.
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[(std::size_t(y) * WIDTH + x) * 3 + c] = static_cast<unsigned char>((x + y * c) % 200 + grain(rng));
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means tightly packed rows. With a null buffer and no flags TurboJPEG allocates
  // the output itself, so it must be released with tjFree, after the bytes are copied out.
  if (tjCompress2(tj, pixels.data(), WIDTH, 0, HEIGHT, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0) != 0)
    throw std::runtime_error("jpeg encode failed");
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

struct Fixture {
  fs::path base;
  fs::path source;
  // Sum of the page file sizes, used by both benchmarks for their throughput.
  std::uint64_t bytes = 0;
  Fixture() {
    base = fs::temp_directory_path() / ("brelm-bench-comic-import-" + brelm::new_uuid_v4());
    // Data roots and out.zip are placed beside this folder, not in it, so they never become part
    // of the input. The space in its name is why the zip command quotes it.
    source = base / "Generated Comic";
    fs::create_directories(source);
    std::string jpeg = encode_grain_jpeg();
    for (int i = 0; i < PAGES; ++i) {
      // A comment segment right after the start marker makes every page distinct without another encode.
      std::string tag = "page " + std::to_string(i);
      std::string comment = "\xFF\xFE";
      // The segment length is big-endian and counts its own two bytes: "page 7" has six
      // characters, so the length is 8, stored as 00 08.
      comment.push_back(static_cast<char>(((tag.size() + 2) >> 8) & 0xff));
      comment.push_back(static_cast<char>((tag.size() + 2) & 0xff));
      comment += tag;
      std::string page = jpeg.substr(0, 2) + comment + jpeg.substr(2);
      char name[32];
      // Three padded digits, 001.jpg to 500.jpg, keep name order equal to page order up to 999
      // pages.
      std::snprintf(name, sizeof name, "%03d.jpg", i + 1);
      std::ofstream(source / name, std::ios::binary) << page;
      bytes += page.size();
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Mean times for the closing line in main; 0 means that benchmark gave no result.
double import_ms = 0, zip_ms = 0;

void BM_import_comic_folder(benchmark::State& state) {
  Fixture& f = fixture();
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new root per run makes the import start from an empty library; creating and migrating it
    // stays outside the timing.
    fs::path root = f.base / ("root-" + std::to_string(runs));
    brelm::AppState app = brelm::create_app_state(root);
    if (!brelm::migrate_database(app)) throw std::runtime_error("migration failed");
    state.ResumeTiming();
    auto start = Clock::now();
    auto out = brelm::import_comic(app, f.source, {}, {});
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!out) {
      state.SkipWithError(brelm::library_error_message(out.error()).c_str());
      break;
    }
    state.PauseTiming();
    fs::remove_all(root);
    ++runs;
    state.ResumeTiming();
  }
  // A failed import breaks out before runs is raised, so only completed runs count, and with none
  // the division is skipped.
  if (runs) import_ms = total / runs;
  state.SetBytesProcessed(static_cast<std::int64_t>(f.bytes) * runs);
}

void BM_zip_stored(benchmark::State& state) {
  Fixture& f = fixture();
  double total = 0;
  int runs = 0;
  std::string command = "cd '" + f.base.string() + "' && zip -q -0 -r out.zip 'Generated Comic'";
  for (auto _ : state) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("zip -0 -r failed (is zip installed?)");
      break;
    }
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.PauseTiming();
    // zip updates an archive that already exists, so a leftover out.zip would change the work of
    // the next run.
    fs::remove(f.base / "out.zip");
    ++runs;
    state.ResumeTiming();
  }
  if (runs) zip_ms = total / runs;
  state.SetBytesProcessed(static_cast<std::int64_t>(f.bytes) * runs);
}

BENCHMARK(BM_import_comic_folder)->Name("comic_import/500_pages")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The zip work happens in a child process, which this process's CPU time would miss, so real time
// is used.
BENCHMARK(BM_zip_stored)->Name("zip_-0_-r/500_pages")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter can leave one benchmark out; the ratio needs both. An import of 900 ms against a zip
  // of 600 ms prints 1.50x.
  if (import_ms > 0 && zip_ms > 0)
    std::printf("\n%d pages, %.1f MB: import_comic %.0f ms, zip -0 -r %.0f ms (%.2fx)\n", PAGES,
                double(fixture().bytes) / 1e6, import_ms, zip_ms, import_ms / zip_ms);
  return 0;
}
