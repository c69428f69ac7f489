// A listing kept in an unnamed file (see listing_file.hpp).
#include "db/listing_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "db/listing_index.hpp"
#include "platform/files.hpp"

namespace brelm {
// Keeps a listing's JSON text in a scratch file and cuts pages and single records out of it by
// offset. The text goes in through write_at; set_records then hands over the offsets that every
// later read is worked out from, so until it has run the listing counts as empty.
LibraryResult<ListingFile> ListingFile::create(const std::filesystem::path& folder) {
  auto file = open_scratch_file(folder);
  if (!file) return file.error();
  return ListingFile(std::move(*file));
}

LibraryResult<void> ListingFile::write_at(std::uint64_t offset, std::string_view bytes) const {
  if (const int error = write_all(::fileno(file_.get()), bytes, offset); error != 0)
    return LibraryError::io(std::error_code(error, std::generic_category()));
  return {};
}

void ListingFile::set_records(std::vector<std::uint64_t> begins, std::uint64_t end,
                              std::vector<RecordDigest> digests) {
  begins_ = std::move(begins);
  end_ = end;
  digests_ = std::move(digests);
  // An empty listing is the two bytes "[]"; otherwise the closing bracket follows the last record,
  // so an end of 120 makes 121 bytes.
  text_bytes_ = begins_.empty() ? 2 : end_ + 1;
}

std::size_t ListingFile::held_bytes() const {
  return begins_.capacity() * sizeof(std::uint64_t) + digests_.capacity() * sizeof(RecordDigest);
}

// Needs from <= to, as the unsigned difference would otherwise wrap to a huge size.
LibraryResult<std::string> ListingFile::read(std::uint64_t from, std::uint64_t to) const {
  std::string text(static_cast<std::size_t>(to - from), '\0');
  auto read = read_written(::fileno(file_.get()), from, text.data(), text.size());
  if (!read) return read.error();
  return text;
}

LibraryResult<std::string> ListingFile::records(std::size_t first, std::size_t limit) const {
  if (first >= begins_.size() || limit == 0) return std::string("[]");
  // Capping limit by what is left, rather than adding first, keeps a huge limit from overflowing.
  const std::size_t last = first + std::min(limit, begins_.size() - first);  // one past the last record given
  // The records lie one after the other with a comma between them, as a page gives them.
  const std::uint64_t to = last < begins_.size() ? begins_[last] - 1 : end_;
  // With begins 1, 11, 31, records 0 and 1 are bytes 1 to 29: the comma at 10 stays, the one at 30
  // is left out.
  auto text = read(begins_[first], to);
  if (!text) return text.error();
  std::string page;
  page.reserve(text->size() + 2);
  page.push_back('[');
  page += *text;
  page.push_back(']');
  return page;
}

std::optional<std::string> ListingFile::record(std::size_t index) const {
  // span does not check its index, so this test must come first.
  if (index >= begins_.size()) return std::nullopt;
  const auto [from, to] = span(index);
  auto text = read(from, to);
  if (!text) return std::nullopt;
  return std::move(*text);
}

LibraryResult<std::string> ListingFile::whole() const {
  if (begins_.empty()) return std::string("[]");
  return records(0, begins_.size());
}

}  // namespace brelm
