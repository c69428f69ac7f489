// Benchmark of opening a TXT book: a generated 50 MB GB18030 web novel is read, decoded and scanned for chapters,
// and the same file is converted by `iconv -f GB18030 -t UTF-8` in the same run as the yardstick. Prints MB/s of
// each step and the ratio of the whole load against iconv (MB = 10^6 bytes of the GB18030 file).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "formats/txt_chapters.hpp"
#include "novel_writer.hpp"
#include "formats/txt_decoding.hpp"
#include "formats/txt_file_decoding.hpp"

extern char** environ;

namespace {

constexpr std::size_t TARGET_FILE_BYTES = 50'000'000;

struct NovelFile {
  std::filesystem::path folder;
  std::filesystem::path path;
  std::string bytes;
  ~NovelFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

NovelFile& novel() {
  static NovelFile file = [] {
    NovelFile f;
    std::string folder_template = (std::filesystem::temp_directory_path() / "brelm-bench-txt-XXXXXX").string();
    if (!mkdtemp(folder_template.data())) std::abort();
    f.folder = folder_template;
    f.path = f.folder / "novel-gb18030.txt";
    // Mostly two-byte gb18030 characters that are three bytes in UTF-8.
    const std::string text = brelm::bench::NovelWriter().write(TARGET_FILE_BYTES * 3 / 2);
    std::optional<std::string> encoded = brelm::encode_gb18030(text);
    if (!encoded) std::abort();
    f.bytes = std::move(*encoded);
    std::ofstream(f.path, std::ios::binary).write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    return f;
  }();
  return file;
}

void bench_decode(benchmark::State& state) {
  const std::string& bytes = novel().bytes;
  for (auto _ : state) {
    brelm::LibraryResult<std::string> text = brelm::decode_txt_bytes(bytes);
    if (!text) state.SkipWithError("the novel did not decode");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void bench_chapters(benchmark::State& state) {
  const std::string text = *brelm::decode_txt_bytes(novel().bytes);
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<brelm::TxtChapterDto> chapters = brelm::detect_txt_chapters(text);
    count = chapters.size();
    benchmark::DoNotOptimize(chapters);
  }
  state.counters["chapters"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * novel().bytes.size()));
}

// What opening the book costs, as the content build does it: the file decoded (gb18030 in pieces from the file),
// the chapters found.
void bench_load(benchmark::State& state) {
  for (auto _ : state) {
    brelm::LibraryResult<std::string> text =
        brelm::decode_txt_file(novel().path, std::uint64_t{1} << 30, brelm::LibraryError::archive_limit("too large"));
    if (!text) state.SkipWithError("the novel did not decode");
    std::vector<brelm::TxtChapterDto> chapters = brelm::detect_txt_chapters(*text);
    benchmark::DoNotOptimize(chapters);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * novel().bytes.size()));
}

void bench_iconv(benchmark::State& state) {
  const std::string path = novel().path.string();
  const char* argv[] = {"iconv", "-f", "GB18030", "-t", "UTF-8", "-o", "/dev/null", path.c_str(), nullptr};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "iconv", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("iconv failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * novel().bytes.size()));
}

BENCHMARK(bench_decode)->Name("txt/decode")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_chapters)->Name("txt/chapters")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_load)->Name("txt/read+decode+chapters")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_iconv)->Name("iconv -f GB18030 -t UTF-8")->UseManualTime()->Unit(benchmark::kMillisecond);

// The console output plus the MB/s of every run, for the summary at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (seconds > 0) mb_per_second[run.benchmark_name()] = static_cast<double>(novel().bytes.size()) / 1e6 / seconds;
    }
  }
  std::map<std::string, double> mb_per_second;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("generating the novel ...\n");
  std::printf("novel: %.1f MB of GB18030\n", static_cast<double>(novel().bytes.size()) / 1e6);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const auto& [name, rate] : reporter.mb_per_second) std::printf("%-40s %8.1f MB/s\n", name.c_str(), rate);
  const auto iconv = std::find_if(reporter.mb_per_second.begin(), reporter.mb_per_second.end(),
                                  [](const auto& entry) { return entry.first.starts_with("iconv"); });
  for (const char* ours : {"txt/decode", "txt/read+decode+chapters"}) {
    const auto found = reporter.mb_per_second.find(ours);
    if (found == reporter.mb_per_second.end() || iconv == reporter.mb_per_second.end()) continue;
    std::printf("%s against iconv: %.2f (ratio of MB/s)\n", ours, found->second / iconv->second);
  }
  benchmark::Shutdown();
  return 0;
}
