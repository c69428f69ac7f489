// The archive layer over ZIP and RAR bytes: every entry header read and every readable entry's data drawn through
// the caps, as an import does.
#include "fuzz_input.hpp"
#include "platform/archive_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto format = size > 0 && data[0] == 'R' ? brelm::ArchiveFormat::Rar : brelm::ArchiveFormat::Zip;
  const auto path = brelm::fuzz::scratch_file(brelm::fuzz::as_text(data, size), ".bin");
  auto reader = brelm::ArchiveReader::open(path, format);
  if (!reader) return 0;
  for (int i = 0; i < 10000; ++i) {
    auto entry = reader->next_entry();
    if (!entry || !*entry) break;
    (void)brelm::is_safe_entry_path((*entry)->name);
    if ((*entry)->is_directory || (*entry)->is_link) continue;
    (void)reader->read_data(1 << 20, brelm::LibraryError::archive_limit("too large"));
  }
  return 0;
}
