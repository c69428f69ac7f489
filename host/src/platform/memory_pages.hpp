// A hint to the system about a large buffer that is about to be written whole: its pages mapped in ahead (on
// several threads, a stretch each) instead of one fault at a time as a single thread first touches them. Where the
// system has no such hint, nothing happens and the buffer works as before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelm {

// Maps in the pages of [data, data + size) for writing, without changing their contents.
void map_in_for_writing(void* data, std::size_t size);

void prefer_large_pages(void* data, std::size_t size);

// The same for the room a vector or string has set aside (its first write then maps a large page at a time, not
// one small page per fault).
template <class Container>
void prefer_large_pages_for(Container& container) {
  prefer_large_pages(container.data(), container.capacity() * sizeof(*container.data()));
}

// Hands the memory the allocator keeps free back to the system: after a burst of large answers (a page's scripts,
// fonts and a book's bytes served to a web view) the freed blocks would otherwise stay with the process.
void release_free_memory();

// Drops the pages of read-only data that is mapped from the executable's file, such as the packaged web resources,
// from this process's memory: the next read maps them in again from the system's file cache. Only the whole pages
// inside the range are dropped, as its neighbours may be in use.
void release_file_pages(const void* data, std::size_t size);

// Makes every large block (a book's text, its JSON answer, a script piece) a mapping of its own that goes back to
// the system when it is freed. By default the allocator raises that bound to the largest block freed so far, after
// which blocks of a book's size come from the heap and leave it fragmented: reopening one large book grew the host
// at every open. Called once, before any thread starts.
void return_large_blocks_when_freed();

// The same bound for the processes this one starts from now on: the web views' helpers, whose allocator this
// process cannot set. A page's painting frees buffers of the window's size (a fading splash is one per frame); with
// the bound moving, each later one came from the heap and 6 to 7 MiB of them stayed with the library page's process.
// Told through the C library's documented GLIBC_TUNABLES, added to what the user set there; a bound the user set is
// left as it is. Called once, before any thread starts (the environment is not safe to change beside threads).
void return_large_blocks_when_freed_in_children();

// GLIBC_TUNABLES with the bound added to `current` (the variable's value, empty when unset).
std::string tunables_with_large_block_bound(std::string_view current);

}  // namespace brelm
