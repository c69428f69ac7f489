// The ZIP checks of zip_container.hpp, made from the end record and the central directory alone.
#include "formats/zip_container.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace brelm {
namespace {

constexpr std::size_t END_RECORD = 22;
constexpr std::size_t ZIP64_LOCATOR = 20;
constexpr std::size_t ZIP64_END_RECORD = 56;
constexpr std::size_t CENTRAL_HEADER = 46;
// A central directory beyond this is left to the readers, which bound it themselves.
constexpr std::uint64_t MAX_CENTRAL_DIRECTORY = 64ull * 1024 * 1024;
constexpr std::uint16_t STORED = 0;
constexpr std::uint16_t DEFLATED = 8;

std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

bool signature(const unsigned char* p, unsigned char a, unsigned char b) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

std::optional<std::vector<unsigned char>> read_at(std::ifstream& in, std::uint64_t offset, std::size_t size) {
  std::vector<unsigned char> bytes(size);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool split = false;
};

// The central directory's place, and whether the end records say the archive spans more than one file.
std::optional<Directory> find_directory(std::ifstream& in, std::uint64_t file_size) {
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, END_RECORD + 0xFFFF));
  if (tail < END_RECORD) return std::nullopt;
  auto buf = read_at(in, file_size - tail, tail);
  if (!buf) return std::nullopt;
  for (std::size_t at = tail - END_RECORD + 1; at-- > 0;) {
    const unsigned char* r = buf->data() + at;
    if (!signature(r, 5, 6)) continue;
    Directory dir{le(r + 16, 4), le(r + 12, 4), le(r + 4, 2) != 0 || le(r + 6, 2) != 0};
    const std::uint64_t record_at = file_size - tail + at;
    if (record_at < ZIP64_LOCATOR) return dir;
    auto locator = read_at(in, record_at - ZIP64_LOCATOR, ZIP64_LOCATOR);
    if (!locator || !signature(locator->data(), 6, 7)) return dir;
    auto z64 = read_at(in, le(locator->data() + 8, 8), ZIP64_END_RECORD);
    if (!z64 || !signature(z64->data(), 6, 6)) return dir;
    const unsigned char* z = z64->data();
    // In the ZIP64 form the 16-bit disk numbers may be 0xFFFF; its own fields and the locator's disk count decide.
    dir.split = le(z + 16, 4) != 0 || le(z + 20, 4) != 0 || le(locator->data() + 16, 4) > 1;
    dir.size = le(z + 40, 8);
    dir.offset = le(z + 48, 8);
    return dir;
  }
  return std::nullopt;
}

}  // namespace

LibraryResult<void> check_readable_zip(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  const auto file_size = std::filesystem::file_size(file, ec);
  if (!in || ec) return {};
  // A spanned archive's first part starts with the spanning marker instead of an entry.
  if (auto head = read_at(in, 0, 4); head && signature(head->data(), 7, 8)) {
    return LibraryError::invalid_archive(ZIP_SPLIT_ARCHIVE);
  }
  const auto dir = find_directory(in, file_size);
  if (!dir) return {};
  if (dir->split) return LibraryError::invalid_archive(ZIP_SPLIT_ARCHIVE);
  if (dir->size > MAX_CENTRAL_DIRECTORY || dir->offset > file_size || dir->size > file_size - dir->offset) return {};
  auto entries = read_at(in, dir->offset, static_cast<std::size_t>(dir->size));
  if (!entries) return {};
  for (std::size_t at = 0; at + CENTRAL_HEADER <= entries->size();) {
    const unsigned char* h = entries->data() + at;
    if (!signature(h, 1, 2)) break;
    const auto method = static_cast<std::uint16_t>(le(h + 10, 2));
    if (method != STORED && method != DEFLATED) return LibraryError::invalid_archive(ZIP_METHOD_UNSUPPORTED);
    at += CENTRAL_HEADER + le(h + 28, 2) + le(h + 30, 2) + le(h + 32, 2);
  }
  return {};
}

}  // namespace brelm
