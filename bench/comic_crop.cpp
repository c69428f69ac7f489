// Display-page crop of a 3000 x 4500 JPEG comic page: the time per page cold (decode, detect, PNG encode, files;
// the median of nine, with the CPU time over all threads) and warm (answered from the record), the cold path step by
// step, the decode on one and two threads, and the crop's PNG writer beside libpng at its fast and default settings.
// Run it under `taskset -c 2,3` as well: two cores is what a small machine has.
// The page is generated here: photo-like art (gradients and grain, which is what makes PNG encoding slow) inside a
// plain white margin.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/comic_crop_png.hpp"
#include "formats/comic_display.hpp"
#include "platform/cores.hpp"
#include "platform/crypto.hpp"
#include "platform/images.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 3000, HEIGHT = 4500, MARGIN = 150;

brelm::Image make_art_page() {
  brelm::Image page{WIDTH, HEIGHT, 3, std::vector<std::uint8_t>(std::size_t{WIDTH} * HEIGHT * 3, 255)};
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> grain(-18, 18);
  for (std::uint32_t y = MARGIN; y < HEIGHT - MARGIN; ++y)
    for (std::uint32_t x = MARGIN; x < WIDTH - MARGIN; ++x) {
      std::uint8_t* p = page.pixels.data() + (std::size_t{y} * WIDTH + x) * 3;
      int base[3] = {int(x * 200 / WIDTH), int(y * 180 / HEIGHT) + 30, int((x + y) % 512 < 256 ? 90 : 160)};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + grain(rng), 0, 255));
    }
  return page;
}

std::string encode_jpeg(const brelm::Image& page) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, page.pixels.data(), int(WIDTH), 0, int(HEIGHT), TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) != 0)
    throw std::runtime_error("jpeg encode failed");
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

struct Fixture {
  fs::path root;
  fs::path cache;
  fs::path page;
  std::string jpeg;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "bench-crop-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / ".local" / "share").c_str(), 1);
    cache = root / "library" / ".comic-page-cache";
    fs::create_directories(cache);
    jpeg = encode_jpeg(make_art_page());
    page = cache / (brelm::sha256_hex(jpeg) + ".jpg");
    std::ofstream(page, std::ios::binary) << jpeg;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void drop_crop_files() const {
    std::string stem = page.stem().string();
    fs::remove(cache / (stem + "-crop-v1.png"));
    fs::remove(cache / (stem + "-crop-v1.json"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Medians: on a shared machine a few slow iterations say more about the neighbours than about the code.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU time of the whole process (every thread), in milliseconds.
double process_cpu_ms() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(use.ru_utime) + ms(use.ru_stime);
}

struct Figures {
  double cold_ms = 0, cold_cpu_ms = 0, warm_ms = 0, decode_ms = 0, detect_ms = 0, encode_ms = 0, pipeline_ms = 0;
  std::uintmax_t jpeg_bytes = 0, png_bytes = 0;
} figures;

void BM_crop_cold(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    state.PauseTiming();
    f.drop_crop_files();
    state.ResumeTiming();
    auto t = Clock::now();
    const double c = process_cpu_ms();
    auto page = brelm::crop_cached_comic_page(f.page);
    cpu.push_back(process_cpu_ms() - c);
    wall.push_back(ms_since(t));
    if (!page || page->height_ratio >= 1.0) state.SkipWithError("page was not cropped");
  }
  figures.cold_ms = median(wall);
  figures.cold_cpu_ms = median(cpu);
  figures.jpeg_bytes = f.jpeg.size();
  figures.png_bytes = fs::file_size(f.cache / (f.page.stem().string() + "-crop-v1.png"));
  state.counters["median_ms"] = figures.cold_ms;
  state.counters["cpu_ms"] = figures.cold_cpu_ms;
}

void BM_crop_warm(benchmark::State& state) {
  Fixture& f = fixture();
  f.drop_crop_files();
  (void)brelm::crop_cached_comic_page(f.page);
  double total = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    benchmark::DoNotOptimize(brelm::crop_cached_comic_page(f.page));
    total += ms_since(t);
  }
  figures.warm_ms = total / double(state.iterations());
  state.counters["ms_per_page"] = figures.warm_ms;
}

// The cold path step by step through the same functions, to see where its time goes.
// The cold path step by step through the same functions, to see where its time goes.
void BM_crop_phases(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> decode, detect, encode, all;
  fs::path out = f.cache / "phases.png";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out);  // a new file each time, as the crop writes
    state.ResumeTiming();
    auto start = Clock::now();
    auto t = Clock::now();
    auto image = brelm::decode_image(f.jpeg, brelm::ImageFormat::Jpeg, {0, brelm::COMIC_CROP_DECODE_LIMIT_BYTES},
                                     brelm::usable_cores() > 1 ? 2 : 1);
    decode.push_back(ms_since(t));
    t = Clock::now();
    brelm::ContentRect r = brelm::detect_page_borders(image->pixels, image->width, image->height, image->channels);
    detect.push_back(ms_since(t));
    t = Clock::now();
    benchmark::DoNotOptimize(brelm::encode_crop_png_file(*image, r, out));
    encode.push_back(ms_since(t));
    all.push_back(ms_since(start));
  }
  figures.decode_ms = median(decode), figures.detect_ms = median(detect), figures.encode_ms = median(encode);
  figures.pipeline_ms = median(all);
  state.counters["decode_ms"] = figures.decode_ms;
  state.counters["detect_ms"] = figures.detect_ms;
  state.counters["encode_ms"] = figures.encode_ms;
}

// The page's decode on one thread and in two parts on two threads.
void BM_decode(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(brelm::decode_image(f.jpeg, brelm::ImageFormat::Jpeg,
                                                 {0, brelm::COMIC_CROP_DECODE_LIMIT_BYTES},
                                                 static_cast<unsigned>(state.range(0))));
}

// The crop of the page, encoded by `encode` on every iteration; the size of its output is counted.
template <class Encode>
void bench_encoder(benchmark::State& state, Encode encode) {
  Fixture& f = fixture();
  auto image = brelm::decode_image(f.jpeg, brelm::ImageFormat::Jpeg, {0, brelm::COMIC_CROP_DECODE_LIMIT_BYTES});
  brelm::ContentRect r = brelm::detect_page_borders(image->pixels, image->width, image->height, image->channels);
  brelm::Image cut = brelm::crop_image(std::move(*image), r.left, r.top, r.width, r.height);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = encode(cut);
    bytes = png ? png->size() : 0;
  }
  state.counters["png_mb"] = double(bytes) / 1e6;
}

// The banded writer the crop uses, alone.
void BM_png_banded(benchmark::State& state) {
  bench_encoder(state, [](const brelm::Image& cut) { return brelm::encode_crop_png(cut); });
}

// libpng with the same filter and run-length setting on one thread, the encoder the crop used before, for comparison.
void BM_png_single_thread(benchmark::State& state) {
  bench_encoder(state, [](const brelm::Image& cut) { return brelm::encode_png(cut, brelm::PngEffort::Fast); });
}

// The encoder at its default settings on the same crop, for comparison with the fast settings above.
void BM_png_default_effort(benchmark::State& state) {
  bench_encoder(state, [](const brelm::Image& cut) { return brelm::encode_png(cut, brelm::PngEffort::Default); });
}

BENCHMARK(BM_crop_cold)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_crop_warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crop_phases)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_decode)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_png_banded)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_png_single_thread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_png_default_effort)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (figures.cold_ms > 0 && figures.pipeline_ms > 0) {
    auto share = [](double part) { return 100.0 * part / figures.pipeline_ms; };
    std::printf("\n3000x4500 JPEG page (%.1f MB) on %u cores, cold crop: %.0f ms per page (median), aim under 150 ms;"
                " %.0f ms of CPU over all threads (crop PNG %.1f MB)\n",
                double(figures.jpeg_bytes) / 1e6, brelm::usable_cores(), figures.cold_ms, figures.cold_cpu_ms,
                double(figures.png_bytes) / 1e6);
    std::printf("  step by step (medians): decoding %.0f ms (%.0f%%), detecting %.1f ms (%.1f%%), encoding and writing"
                " %.0f ms (%.0f%%)\n",
                figures.decode_ms, share(figures.decode_ms), figures.detect_ms, share(figures.detect_ms),
                figures.encode_ms, share(figures.encode_ms));
    if (figures.warm_ms > 0) std::printf("  warm (answered from the record): %.2f ms per page\n", figures.warm_ms);
  }
  return 0;
}
