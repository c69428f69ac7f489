// Linux's madvise for the hint of memory_pages.hpp; the range is narrowed to whole pages inside it, since
// madvise works on pages and the neighbours of a buffer belong to other allocations.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/memory_pages.hpp"

namespace brelm {
namespace {

void advise(void* data, std::size_t size, int advice, std::uintptr_t alignment) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + alignment - 1) & ~(alignment - 1);
  const std::uintptr_t end = (start + size) & ~(alignment - 1);
  if (end <= first) return;
  madvise(reinterpret_cast<void*>(first), end - first, advice);  // a refused hint leaves the buffer as it was
}

// One bound for this process and the ones it starts.
constexpr int LARGE_BLOCK_BYTES = 1 << 20;
constexpr std::string_view LARGE_BLOCK_TUNABLE = "glibc.malloc.mmap_threshold";

std::uintptr_t page_size() {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

void map_in_for_writing(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  advise(data, size, MADV_POPULATE_WRITE, page_size());
#else
  (void)data;
  (void)size;
#endif
}

void prefer_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  advise(data, size, MADV_HUGEPAGE, std::uintptr_t{2} << 20);
#else
  (void)data;
  (void)size;
#endif
}

void release_free_memory() { malloc_trim(0); }

void release_file_pages(const void* data, std::size_t size) {
  // Pages of a read-only file mapping that were never written: dropping them loses nothing.
  advise(const_cast<void*>(data), size, MADV_DONTNEED, page_size());
}

void return_large_blocks_when_freed() {
  // Setting the bound fixes it (the allocator stops moving it). 1 MiB keeps the many small and middling blocks of
  // a listing or a parse in the heap, where they are cheap, and maps everything a book's size.
  mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
}

std::string tunables_with_large_block_bound(std::string_view current) {
  // The value is a colon-separated list of name=value items.
  for (std::size_t start = 0; start <= current.size();) {
    const std::size_t end = std::min(current.find(':', start), current.size());
    const std::string_view item = current.substr(start, end - start);
    if (item.substr(0, item.find('=')) == LARGE_BLOCK_TUNABLE) return std::string(current);
    start = end + 1;
  }
  std::string tunables(current);
  if (!tunables.empty()) tunables += ':';
  return tunables.append(LARGE_BLOCK_TUNABLE).append("=").append(std::to_string(LARGE_BLOCK_BYTES));
}

void return_large_blocks_when_freed_in_children() {
  const char* current = std::getenv("GLIBC_TUNABLES");
  setenv("GLIBC_TUNABLES", tunables_with_large_block_bound(current ? current : "").c_str(), 1);
}

}  // namespace brelm
