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
#include <sstream>
#include <string>

#include "content/txt_chapters.hpp"
#include "content/txt_decoding.hpp"

extern char** environ;

namespace {

constexpr std::size_t TARGET_FILE_BYTES = 50'000'000;

// Common characters of Chinese fiction; the generator draws from them so that the text has GBK two-byte codes,
// full-width punctuation and the odd four-byte gb18030 character, as real novels have.
constexpr std::string_view CHARACTER_POOL =
    "的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然"
    "于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长"
    "儿回位分爱老因很给名法间斯知世什两次使身者被高已亲其进此话常与活正感见明问力理尔点文几定本公特做外孩相西果"
    "走将月十实向声车全信重三机工物气每并别真打太新比才便夫再书部水像眼等体却加电主界门利海受听表德少克代员许"
    "先口由死安写性马光白或住难望教命花结乐色更拉东神记处让母父应直字场平报友关放至张认接告入笑内英军候民岁往何"
    "度山觉路带万男边风解叫任金快原吃妈变通师立象数四失满战远格士音轻目条呢病始达深完今提求清王化空业思切怎非找"
    "片罗钱吗语元喜曾离飞科言干流欢约各即指合反题必该论交终林请医晚制球决传画保读运及则房早院量苦火布品近坐"
    "产答星精视五连司巴奇管类未朋且婚台夜青北队久乎越观落尽形影红爸百令周吧识步希亚术留市半热送兴造谈容极随演收"
    "𠀋𠂇";
constexpr std::string_view CHINESE_DIGITS[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

std::string chinese_number(unsigned n) {
  static constexpr std::string_view UNITS[] = {"", "十", "百", "千"};
  std::string out;
  const std::string digits = std::to_string(n);
  bool pending_zero = false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const unsigned d = static_cast<unsigned>(digits[i] - '0');
    const std::size_t unit = digits.size() - 1 - i;
    if (d == 0) {
      pending_zero = !out.empty();
      continue;
    }
    if (pending_zero) out += CHINESE_DIGITS[0];
    pending_zero = false;
    if (!(d == 1 && unit == 1 && i == 0)) out += CHINESE_DIGITS[d];
    out += UNITS[unit];
  }
  return out;
}

class NovelWriter {
 public:
  std::string write(std::size_t utf8_bytes) {
    pool_positions();
    std::string text;
    text.reserve(utf8_bytes + 4096);
    unsigned chapter = 1;
    while (text.size() < utf8_bytes) {
      text += "第" + chinese_number(chapter++) + "章 " + phrase(2 + next() % 6) + "\r\n\r\n";
      const unsigned paragraphs = 20 + next() % 30;
      for (unsigned p = 0; p < paragraphs; ++p) text += "\u3000\u3000" + paragraph() + "\r\n";
      text += "\r\n";
    }
    return text;
  }

 private:
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  void pool_positions() {
    for (std::size_t pos = 0; pos < CHARACTER_POOL.size();) {
      const std::size_t start = pos;
      brelm::next_code_point(CHARACTER_POOL, pos);
      characters_.push_back(CHARACTER_POOL.substr(start, pos - start));
    }
  }
  std::string phrase(unsigned length) {
    std::string out;
    for (unsigned i = 0; i < length; ++i) out += characters_[next() % characters_.size()];
    return out;
  }
  std::string paragraph() {
    std::string out;
    const unsigned sentences = 2 + next() % 6;
    for (unsigned s = 0; s < sentences; ++s) {
      if (next() % 9 == 0) out += "“";
      out += phrase(4 + next() % 12) + "，" + phrase(3 + next() % 14);
      if (next() % 13 == 0) out += std::to_string(next() % 2000);
      out += next() % 5 == 0 ? "！" : "。";
    }
    return out;
  }

  std::uint32_t state_ = 20240601;
  std::vector<std::string_view> characters_;
};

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
    const std::string text = NovelWriter().write(TARGET_FILE_BYTES * 3 / 2);
    std::optional<std::string> encoded = brelm::encode_gb18030(text);
    if (!encoded) std::abort();
    f.bytes = std::move(*encoded);
    std::ofstream(f.path, std::ios::binary).write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    return f;
  }();
  return file;
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::filesystem::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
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

// What opening the book costs: read the file, decode it, find the chapters.
void bench_load(benchmark::State& state) {
  for (auto _ : state) {
    const std::string bytes = read_whole_file(novel().path);
    brelm::LibraryResult<std::string> text = brelm::decode_txt_bytes(bytes);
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
