// What every fuzz target shares: the input as a view, and a scratch file for the readers that take a path (one file
// per process, rewritten for each input).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace brelm::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input written to this process's scratch file, whose name ends with `extension`.
inline std::filesystem::path scratch_file(std::string_view bytes, const std::string& extension) {
  // Removed when the process ends (libFuzzer ends its runs through exit), so runs leave nothing in the temp folder.
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("brelm-fuzz-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  const auto path = folder.path / ("input" + extension);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::filesystem::path scratch_folder(const std::string& name) {
  const auto path = scratch_file("", ".keep").parent_path() / name;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace brelm::fuzz
