// RAR archives written by the tests: stored (uncompressed) RAR4 and RAR5 files built header by header, as no Debian
// tool writes RAR; enough to exercise the RAR reader with names, sizes, folders, links, encryption and solid flags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelm::test {

struct RarEntrySpec {
  std::string name;
  std::string data;
  bool directory = false;
  std::optional<std::uint64_t> declared_size;  // the unpacked size the header records; default the data's size
  bool symlink = false;    // a Unix symbolic link whose data is the target
  bool encrypted = false;  // header flag only (RAR4)
};

void write_rar4(const std::filesystem::path& path, const std::vector<RarEntrySpec>& entries, bool solid = false);
void write_rar5(const std::filesystem::path& path, const std::vector<RarEntrySpec>& entries);

}  // namespace brelm::test
