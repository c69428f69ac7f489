// The shared file rules of transfers (see transfer_files.hpp).
#include "cloud/transfer_files.hpp"

#include <array>
#include <fstream>
#include <vector>

#include "platform/crypto.hpp"

namespace brelm {

// Decides which formats may travel, where a stored path may point under a root, and whether bytes
// on disk or in a ranged answer are the expected ones. The start commands check the format before
// they create a task. The functions share no mutable state and need no call order. Path checks
// compare names and do not follow links; resolve_note_image_path adds that step itself. Formats
// match exactly, so epub is refused.
LibraryResult<void> check_transfer_format(std::string_view format) {
  static constexpr std::array<std::string_view, 8> ALLOWED = {"EPUB", "MOBI", "AZW3", "TXT",
                                                              "PDF",  "AZW",  "FB2",  "DIR"};
  for (auto allowed : ALLOWED) {
    if (format == allowed) return {};
  }
  return LibraryError::other("READER_RESOURCE_TRANSFER_NOT_SUPPORTED");
}

LibraryResult<std::filesystem::path> resolve_transfer_path(const std::filesystem::path& root,
                                                           std::string_view relative_path) {
  std::string copy(relative_path);
  for (char& c : copy) {
    if (c == '\\') c = '/';
  }
  // Backslashes are already slashes here, so network and device forms are caught by the leading
  // slash. A colon in second place means a drive, as in C:/a or C:a.
  if (copy.empty() || (copy.size() > 1 && copy[1] == ':') || copy.front() == '/') {
    return LibraryError::other(TRANSFER_PATH_INVALID);
  }
  std::vector<std::string> components;
  std::size_t begin = 0;
  bool first = true;
  // The bound includes the end so that the last part is handled even when empty: a//b/ splits into
  // a, empty, b, empty and yields a and b. A leading dot is refused, yet a/./b gives a/b.
  while (begin <= copy.size()) {
    const std::size_t end = std::min(copy.find('/', begin), copy.size());
    std::string part = copy.substr(begin, end - begin);
    begin = end + 1;
    if (first && part == ".") return LibraryError::other(TRANSFER_PATH_INVALID);
    first = false;
    if (part == "..") return LibraryError::other(TRANSFER_PATH_INVALID);
    if (part.empty() || part == ".") continue;
    if (part.find('\0') != std::string::npos) return LibraryError::other(TRANSFER_PATH_INVALID);
    components.push_back(std::move(part));
  }
  if (components.empty()) return LibraryError::other(TRANSFER_PATH_INVALID);
  std::filesystem::path joined = root;
  // On Windows, appending a part that names another drive replaces the whole path; the comparison
  // below catches that.
  for (const auto& part : components) joined /= part;
  // Compared by components, so a folder that does not exist yet (a first download) is judged the same way.
  const auto base = root.lexically_normal();
  const auto normal = joined.lexically_normal();
  auto b = base.begin();
  auto n = normal.begin();
  // A root with a trailing separator ends in an empty component that the join lacks, so the
  // comparison stops there.
  for (; b != base.end() && !b->empty(); ++b, ++n) {
    if (n == normal.end() || *n != *b) return LibraryError::other(TRANSFER_PATH_OUTSIDE);
  }
  if (n == normal.end()) return LibraryError::other(TRANSFER_PATH_OUTSIDE);
  return joined;
}

std::string sha256_text_hex(std::string_view text) { return sha256_hex(text); }

std::string download_temporary_path(std::string_view account_id, std::string_view task_id) {
  return "cloud-transfers/" + sha256_text_hex(account_id).substr(0, 16) + "/" + std::string(task_id) + ".part";
}

LibraryResult<bool> verify_file_sha256(const std::filesystem::path& path, std::uint64_t expected_size,
                                       std::string_view expected_sha256) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return LibraryError::io(ec);
  if (size != expected_size) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return LibraryError::io("无法打开文件：" + path.string());
  std::vector<char> buffer(VERIFY_BUFFER_BYTES, 0);
  Sha256 hash;
  while (in) {
    // The last read usually comes up short and sets the fail bit, but gcount still counts its
    // bytes, so they are hashed before the loop tests the stream. A 10 MiB file goes in as 4, 4
    // and 2 MiB.
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) hash.update(buffer.data(), static_cast<std::size_t>(got));
    if (in.bad()) return LibraryError::io("读取文件失败：" + path.string());
  }
  if (in.bad()) return LibraryError::io("读取文件失败：" + path.string());
  return hash.hex_digest() == expected_sha256;
}

bool content_range_matches(std::uint16_t status, const std::optional<std::string>& content_range,
                           std::uint64_t start, std::uint64_t total) {
  if (status == 200) return start == 0;
  // With start 100 and total 1000 the header must be exactly bytes 100-999/1000. Refusing start >=
  // total also keeps total - 1 from wrapping when total is 0.
  if (status != 206 || start >= total || !content_range) return false;
  const std::string expected =
      "bytes " + std::to_string(start) + "-" + std::to_string(total - 1) + "/" + std::to_string(total);
  return *content_range == expected;
}

}  // namespace brelm
