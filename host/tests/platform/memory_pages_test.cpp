// Dropping the pages of read-only file data from the process: whole pages inside the range only, the contents read
// back the same afterwards, and the packaged web resources still served once theirs were dropped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "config/resources.hpp"
#include "platform/memory_pages.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

// The resident size of the mapping that starts at `start`, from the process's own map.
long resident_kib(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream header(line);
    if (header >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from == address;
      continue;
    }
    if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

TEST(memory_pages, file_pages_are_dropped_inside_the_range_and_read_back_the_same) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t pages = 8;
  std::string bytes(pages * page, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  test::TempDir dir("pages");
  test::write_file(dir / "data.bin", bytes);
  const int fd = ::open((dir / "data.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* data = static_cast<const char*>(mapped);
  ASSERT_EQ(std::string(data, bytes.size()), bytes);  // every page read in
  ASSERT_EQ(resident_kib(mapped), static_cast<long>(pages * page / 1024));

  // A range that starts and ends inside pages: the first and the last page hold neighbours and stay.
  release_file_pages(data + 100, bytes.size() - 200);
  EXPECT_EQ(resident_kib(mapped), static_cast<long>(2 * page / 1024));
  EXPECT_EQ(std::string(data, bytes.size()), bytes);

  // Less than a whole page: nothing to drop.
  release_file_pages(data + 10, page - 20);
  EXPECT_EQ(resident_kib(mapped), static_cast<long>(pages * page / 1024));
  ::munmap(mapped, bytes.size());
}

TEST(memory_pages, packaged_resources_are_served_after_their_pages_are_dropped) {
  const ResourceTable& table = packaged_resources();
  std::vector<std::string> before;
  for (const auto& entry : table.entries()) before.push_back(table.lookup(entry.key).value_or("missing"));
  const std::string_view extent = table.compressed_extent();
  ASSERT_FALSE(extent.empty());
  for (const auto& entry : table.entries()) {
    EXPECT_GE(entry.compressed.data(), extent.data()) << entry.key;
    EXPECT_LE(entry.compressed.data() + entry.compressed.size(), extent.data() + extent.size()) << entry.key;
  }
  release_file_pages(extent.data(), extent.size());
  for (std::size_t i = 0; i < table.entries().size(); ++i) {
    EXPECT_EQ(table.lookup(table.entries()[i].key).value_or("missing"), before[i]) << table.entries()[i].key;
  }
}

// The helpers' allocator is told the host's bound beside whatever the user set for it, and a bound the user set
// wins (a name that only starts like the bound's is another tunable).
TEST(memory_pages, the_large_block_bound_is_added_to_the_users_tunables) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "glibc.malloc.mmap_threshold=1048576"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=1048576"},
      {"glibc.malloc.mmap_threshold=65536", "glibc.malloc.mmap_threshold=65536"},
      {"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536:glibc.malloc.tcache_count=0",
       "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.mmap_threshold_x=1", "glibc.malloc.mmap_threshold_x=1:glibc.malloc.mmap_threshold=1048576"},
  };
  for (const auto& [current, expected] : cases) EXPECT_EQ(tunables_with_large_block_bound(current), expected) << current;
}

}  // namespace
}  // namespace brelm
