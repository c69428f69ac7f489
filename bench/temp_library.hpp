// A migrated data root in a temporary folder for the database benchmarks that fill one library once and measure
// on it, the check that ends the run at the first failing step, and the main that fills, runs and removes it.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app_state.hpp"
#include "db/migrate_database.hpp"

namespace brelm::bench {

template <class T>
void check(const LibraryResult<T>& done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", what, done.error().detail().c_str());
    std::abort();
  }
}

struct TempLibrary {
  std::filesystem::path folder;
  AppState state;
};

// `name` is the folder's prefix in the temporary directory.
inline TempLibrary make_temp_library(const std::string& name) {
  std::string folder = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!mkdtemp(folder.data())) std::abort();
  TempLibrary made{folder, create_app_state(std::filesystem::path(folder) / "Brelm-Reader")};
  check(migrate_database(made.state), "migrate");
  return made;
}

// Says what is being filled (it takes a while), fills the library through `library` before the first benchmark,
// runs them and removes the library's folder.
inline int run_on_temp_library(int argc, char** argv, const std::string& filling,
                               const std::function<const TempLibrary&()>& library) {
  benchmark::Initialize(&argc, argv);
  std::printf("%s ...\n", filling.c_str());
  library();
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ignored;
  std::filesystem::remove_all(library().folder, ignored);
  benchmark::Shutdown();
  return 0;
}

}  // namespace brelm::bench
