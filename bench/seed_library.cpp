// bench_seed_library <data-root> <count> [--at-bounds]: fills the library database of a data root with <count>
// publications (the benchmark library: shelves, memberships, positions, covers, small stand-in book files), so that
// the app started with that data root (e.g. $XDG_DATA_HOME/Brelm-Reader) lists them; with --at-bounds every title,
// author and file name is as long as a record may hold. Refuses a data root that already has a database.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "core/app_state.hpp"
#include "library_fixture.hpp"

int main(int argc, char** argv) {
  const bool at_bounds = argc == 4 && std::string_view(argv[3]) == "--at-bounds";
  if (argc != 3 && !at_bounds) {
    std::cerr << "usage: bench_seed_library <data-root> <count> [--at-bounds]\n";
    return 2;
  }
  const std::string_view count_text = argv[2];
  int count = 0;
  auto [end, ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (ec != std::errc() || end != count_text.data() + count_text.size() || count < 0) {
    std::cerr << "bench_seed_library: the count must be a whole number, not \"" << count_text << "\"\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::error_code fs_error;
  std::filesystem::create_directories(root, fs_error);
  if (fs_error) {
    std::cerr << "bench_seed_library: cannot create " << root << ": " << fs_error.message() << "\n";
    return 1;
  }
  const brelm::AppState state = brelm::create_app_state(root);
  if (std::filesystem::exists(state.database_path)) {
    std::cerr << "bench_seed_library: " << state.database_path << " already exists\n";
    return 1;
  }
  brelm::bench::fill_library(state, count, {.files = true, .at_bounds = at_bounds});
  std::cout << "seeded " << count << " publications into " << state.database_path << "\n";
  return 0;
}
