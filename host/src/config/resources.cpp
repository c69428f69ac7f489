// Resource table lookup with Brotli decompression, the request-path fallbacks and the content types.
#include "config/resources.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace brelm {
namespace {

// The size of one decoding step, not a limit on a resource's size.
constexpr std::size_t DECODE_STEP = 4096;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lenient: a "%" that starts no valid escape stays as it is.
std::string percent_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoding runs once over the text: "%2541" becomes "%41" and is not decoded further, and the
    // sign in "100%" is kept.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]);
      int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Returns the length of the valid UTF-8 sequence that starts at i, or 0 when there is none: a
// wrong lead byte, a cut-off sequence, a bad continuation byte, an overlong form, a surrogate, or
// a value above 0x10FFFF.
std::size_t utf8_sequence_length(const std::string& s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // This check must come before the loop and the code point sums, which read up to three bytes
  // past i.
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (len == 2 && c < 0xC2) return 0;  // overlong
  if (len == 3) {
    unsigned cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    // The bytes E0 80 AF have the right shape but yield 0x2F, a slash, which needs only one byte;
    // being below 0x800, they are rejected as overlong.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  if (len == 4) {
    unsigned cp = ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return len;
}

std::string replace_invalid_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a bad byte survives. E0 80 AF
      // becomes three replacement characters.
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> suffixes) {
  for (auto s : suffixes) {
    if (key.ends_with(s)) return true;
  }
  return false;
}

}  // namespace

// Builds the key index and measures the span from the lowest to the highest address of the
// compressed bytes. The pointers are compared and subtracted, so the entries' bytes are expected
// to lie in one contiguous block.
ResourceTable::ResourceTable(std::vector<ResourceEntry> entries) : entries_(std::move(entries)) {
  const char* first = nullptr;
  const char* last = nullptr;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    by_key_.emplace(entries_[i].key, i);
    const std::string_view bytes = entries_[i].compressed;
    // An empty entry has no bytes to cover and its pointer may be null, which would drag the lower
    // end of the span to zero.
    if (bytes.empty()) continue;
    if (!first || bytes.data() < first) first = bytes.data();
    if (!last || bytes.data() + bytes.size() > last) last = bytes.data() + bytes.size();
  }
  if (first) extent_ = std::string_view(first, static_cast<std::size_t>(last - first));
}

// Gives the whole decompressed resource or nothing. Apart from an unknown key, none also means
// that the decoder could not be created, the stream is damaged, or its length differs from the
// recorded size.
std::optional<std::string> ResourceTable::lookup(std::string_view key) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::nullopt;
  const ResourceEntry& entry = entries_[it->second];
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(entry.size);
  std::array<std::uint8_t, DECODE_STEP> step{};
  std::size_t available_in = entry.compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(entry.compressed.data());
  for (;;) {
    // The output buffer is offered afresh in each round, while available_in and next_in carry the
    // input position from one call to the next.
    std::size_t available_out = step.size();
    std::uint8_t* next_out = step.data();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(step.data()), step.size() - available_out);
    // Checked after every step, so a stream that unpacks to more than its recorded size is dropped
    // at most 4096 bytes past it instead of growing without limit.
    if (out.size() > entry.size) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream that ends early
  }
  // Input left over after the end of the stream counts as damage too, as does a result shorter
  // than recorded.
  if (available_in != 0 || out.size() != entry.size) return std::nullopt;
  return out;
}

// The key only decides whether there is a result. For a page in the table the list holds the
// script hashes of all entries, not only those of that page.
std::vector<std::string> ResourceTable::hashes_for_page(std::string_view html_key) const {
  std::vector<std::string> hashes;
  if (!contains(html_key)) return hashes;
  for (const auto& e : entries_) {
    if (!e.script_hash.empty()) hashes.emplace_back(e.script_hash);
  }
  return hashes;
}

std::string resource_key_for_path(std::string_view request_path) {
  std::string_view path = request_path;
  // Done before decoding, so just one literal trailing slash goes: "/a/" gives "/a", but "/a%2F"
  // keeps its slash and gives "/a/".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = replace_invalid_utf8(percent_decode_lenient(path));
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return "/index.html";
  std::string key;
  std::size_t start = 0;
  while (start <= rest.size()) {
    // Splitting after decoding treats "%2F" and a backslash like a plain slash: "/assets%5Capp.js"
    // gives "/assets/app.js". Empty and ".." parts are kept as they are, as the result is a table
    // key and not a file path.
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    key += '/';
    key.append(rest.substr(start, end - start));
    start = end + 1;
  }
  return key;
}

// The first candidate that can be read wins. "/reader" tries "/reader", "/reader.html",
// "/reader/index.html" and last "/index.html", so an unknown path, even one for a script, gets the
// start page. An entry that fails to decompress is passed over in the same way.
std::optional<ResolvedResource> resolve_resource(const ResourceTable& table, std::string_view request_path) {
  const std::string key = resource_key_for_path(request_path);
  std::vector<std::string> candidates(3, key);
  candidates[1].append(".html");
  candidates[2].append("/index.html");
  candidates.emplace_back("/index.html");
  for (auto& candidate : candidates) {
    // The key returned is the one that matched, not the one requested, so the content type has to
    // be taken from it: "/reader" itself has no extension.
    if (auto bytes = table.lookup(candidate)) return ResolvedResource{std::move(candidate), std::move(*bytes)};
  }
  return std::nullopt;
}

bool is_html_key(std::string_view key) { return key.ends_with(".html") || key.ends_with(".htm"); }

std::string_view resource_content_type(std::string_view key) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind KINDS[] = {
      {".html", "text/html"},          {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},     {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},       {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},         {".webp", "image/webp"},       {".gif", "image/gif"},
      {".ico", "image/x-icon"},        {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},            {".otf", "font/otf"},          {".pfb", "application/x-font-type1"},
      {".wasm", "application/wasm"},   {".bcmap", "application/octet-stream"},
      {".icc", "application/vnd.iccprofile"}, {".txt", "text/plain"}, {".map", "application/json"},
  };
  for (const auto& k : KINDS) {
    // Each extension includes its dot, so "a.mjs" does not end in ".js" and the order of the list
    // does not matter. The comparison respects case: "A.PNG" gets the general binary type.
    if (ends_with_any(key, {k.ext})) return k.type;
  }
  return "application/octet-stream";
}

}  // namespace brelm
