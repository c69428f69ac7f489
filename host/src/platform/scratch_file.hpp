// Scratch files: data too large for memory, written once and read back by the same process, never seen by anyone
// else and never left behind.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/library_error.hpp"

namespace brelm {

struct ScratchFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ScratchFile = std::unique_ptr<std::FILE, ScratchFileCloser>;

// A file without a name in `folder`, open for writing and reading back: the system removes it when it is closed,
// also when the process dies. `Io` when it cannot be made.
LibraryResult<ScratchFile> open_scratch_file(const std::filesystem::path& folder);

}  // namespace brelm
