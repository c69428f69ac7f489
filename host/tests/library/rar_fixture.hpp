// RAR archives written by the tests: stored (uncompressed) RAR4 and RAR5 files built header by header, enough to
// exercise the RAR reader with names, sizes, folders, links, encryption flags and the solid flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brelm::test {

struct RarEntrySpec {
  std::string name;
  std::string data;
  bool directory = false;
  bool symlink = false;    // a Unix symbolic link whose data is the target
  bool encrypted = false;  // header flag only (RAR4)
  std::uint32_t declared_size_override = 0;  // when non-zero, the unpacked size the header claims
};

void write_rar4(const std::filesystem::path& path, const std::vector<RarEntrySpec>& entries, bool solid = false);
void write_rar5(const std::filesystem::path& path, const std::vector<RarEntrySpec>& entries);

}  // namespace brelm::test
