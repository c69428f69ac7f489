// Hints to the system about large buffers that are about to be written whole: backed by huge pages where it can,
// and their pages mapped in ahead (on several threads, a stretch each) instead of one fault at a time as a single
// thread first touches them. Both are hints: where the system has neither, nothing happens and the buffer works as
// before.
#pragma once

#include <cstddef>

namespace brelm {

// For memory not yet touched (freshly allocated).
void prefer_huge_pages(void* data, std::size_t size);

// Maps in the pages of [data, data + size) for writing, without changing their contents.
void map_in_for_writing(void* data, std::size_t size);

}  // namespace brelm
