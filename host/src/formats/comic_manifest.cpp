/*
 * Turns a comic manifest into JSON text and back, and derives a fingerprint from the digests of
 * its pages. Reading passes a fixed chain of gates: file size, strict JSON, exact shape, then
 * limits, and a manifest comes out only when all of them pass. Both ways to a fingerprint, from
 * the manifest's hex digests or by hashing page files, end in one function over raw digests
 * grouped by volume, so the same page bytes in the same grouping and order give the same result.
 * Titles, entry names and sizes do not enter it.
 */
#include "formats/comic_manifest.hpp"

#include <boost/json.hpp>

#include <cerrno>
#include <fstream>
#include <unordered_set>

#include "core/json/json_text.hpp"
#include "core/json/value_reader.hpp"
#include "formats/comic_names.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace json = boost::json;
namespace {

constexpr std::uint32_t MAX_PACKAGES = 20'000;
constexpr std::uint32_t MAX_PAGES = 20'000;
constexpr std::uint64_t MAX_PACKAGE_FILE_BYTES = 2'164'260'864;  // 2 GiB + 16 MiB of ZIP structure
// Bounds the sum of the declared page sizes within one package, not across the manifest.
constexpr std::uint64_t MAX_PACKAGE_PAGE_BYTES = 2'147'483'648;
constexpr std::uint64_t MAX_PAGE_BYTES = 268'435'456;
constexpr std::uint64_t MAX_PAGE_PIXELS = 100'000'000;

const char* const NEEDS_REIMPORT = "漫画资源需要重新导入";
const char* const BAD_PACKAGE = "漫画资源清单无效";
const char* const BAD_PAGE = "漫画页面索引无效";
const char* const INDEX_LIMIT = "漫画索引超过安全上限";

// Upper and lower case both pass. `hex_to_bytes` checks nothing itself, so manifest digests have
// to get through here first.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string hex_to_bytes(std::string_view hex) {
  // Digits sort before letters in ASCII, and `| 0x20` folds upper case to lower: 'B' (0x42)
  // becomes 'b' (0x62), giving 1 + 10 = 11. "aF" thus becomes the byte 0xAF.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

// An object with exactly these keys, each once (duplicates were refused by the parser).
const json::object* exact_object(const json::value& v, std::initializer_list<std::string_view> keys) {
  const json::object* o = v.if_object();
  // Equal counts plus every wanted key present leave no room for an unknown key. Callers can then
  // use `at` on these keys without it throwing.
  if (!o || o->size() != keys.size()) return nullptr;
  for (auto k : keys)
    if (!o->contains(k)) return nullptr;
  return o;
}

// The strict shape of the three records; the limits come after, in their own order.
std::optional<ComicManifest> read_shape(const json::value& root) {
  const json::object* m = exact_object(root, {"manifestVersion", "title", "packages"});
  if (!m) return std::nullopt;
  ComicManifest out;
  auto version = read_u32_value(m->at("manifestVersion"));
  auto title = read_text_value(m->at("title"));
  const json::array* packages = m->at("packages").if_array();
  if (!version || !title || !packages) return std::nullopt;
  out.manifest_version = *version;
  out.title = std::move(*title);
  out.packages.reserve(packages->size());
  for (const auto& pv : *packages) {
    const json::object* p = exact_object(pv, {"title", "sha256", "sizeBytes", "pages"});
    if (!p) return std::nullopt;
    ComicPackage pkg;
    auto pt = read_text_value(p->at("title"));
    auto ps = read_text_value(p->at("sha256"));
    auto pz = read_u64_value(p->at("sizeBytes"));
    const json::array* pages = p->at("pages").if_array();
    if (!pt || !ps || !pz || !pages) return std::nullopt;
    pkg.title = std::move(*pt);
    pkg.sha256 = std::move(*ps);
    pkg.size_bytes = *pz;
    pkg.pages.reserve(pages->size());
    for (const auto& gv : *pages) {
      const json::object* g = exact_object(gv, {"entry", "sha256", "sizeBytes", "width", "height"});
      if (!g) return std::nullopt;
      auto e = read_text_value(g->at("entry"));
      auto s = read_text_value(g->at("sha256"));
      auto z = read_u64_value(g->at("sizeBytes"));
      auto w = read_u32_value(g->at("width"));
      auto h = read_u32_value(g->at("height"));
      if (!e || !s || !z || !w || !h) return std::nullopt;
      pkg.pages.push_back(ComicPage{std::move(*e), std::move(*s), *z, *w, *h});
    }
    out.packages.push_back(std::move(pkg));
  }
  return out;
}

// The first broken rule decides the error, so reordering the checks changes what the caller sees.
LibraryResult<void> check_limits(const ComicManifest& m) {
  if (m.manifest_version != 1 || m.packages.empty() || m.packages.size() > MAX_PACKAGES)
    return LibraryError::empty_comic();
  // Runs on across packages: MAX_PAGES caps the whole manifest as well as each package.
  std::uint64_t pages_seen = 0;
  for (const auto& pkg : m.packages) {
    if (!is_hex64(pkg.sha256) || pkg.pages.empty() || pkg.pages.size() > MAX_PAGES ||
        pkg.size_bytes > MAX_PACKAGE_FILE_BYTES)
      return LibraryError::other(BAD_PACKAGE);
    // Starts empty for each package, so two packages may use the same entry name but one package
    // may not repeat it. The views point into `m`, which outlives the set.
    std::unordered_set<std::string_view> entries;
    std::uint64_t package_bytes = 0;
    for (const auto& page : pkg.pages) {
      ++pages_seen;
      // The single page's size is only checked further down, so it can be any 64-bit value here.
      // Without the clamp, 10 + UINT64_MAX would wrap to 9 and slip under the package limit.
      package_bytes = page.size_bytes > UINT64_MAX - package_bytes ? UINT64_MAX : package_bytes + page.size_bytes;
      if (pages_seen > MAX_PAGES || package_bytes > MAX_PACKAGE_PAGE_BYTES || !entries.insert(page.entry).second)
        return LibraryError::archive_limit(INDEX_LIMIT);
      // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass.
      std::uint64_t pixels = std::uint64_t{page.width} * page.height;
      if (!is_hex64(page.sha256) || !is_safe_entry_path(page.entry) || page.size_bytes > MAX_PAGE_BYTES ||
          page.width == 0 || page.height == 0 || pixels > MAX_PAGE_PIXELS)
        return LibraryError::other(BAD_PAGE);
    }
  }
  return {};
}

// Most significant byte first whatever the machine, so 258 is fed as six zero bytes, then 1, 2.
void feed_u64(Sha256& h, std::uint64_t v) {
  unsigned char b[8];
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<unsigned char>(v & 0xff);
  h.update(b, 8);
}

void feed_domain(Sha256& h, std::uint64_t volumes) {
  static constexpr char domain[] = "brelm-comic-fingerprint-v1";  // with its terminating zero byte: 27 bytes
  h.update(domain, sizeof domain);
  feed_u64(h, volumes);
}

}  // namespace

// Applies no limits: a manifest that breaks them is still written, and `parse_comic_manifest` then
// refuses it.
std::string comic_manifest_bytes(const ComicManifest& manifest) {
  json::array packages;
  for (const auto& pkg : manifest.packages) {
    json::array pages;
    for (const auto& p : pkg.pages)
      pages.push_back(json::object{{"entry", p.entry}, {"sha256", p.sha256}, {"sizeBytes", p.size_bytes},
                                   {"width", p.width}, {"height", p.height}});
    packages.push_back(json::object{
        {"title", pkg.title}, {"sha256", pkg.sha256}, {"sizeBytes", pkg.size_bytes}, {"pages", std::move(pages)}});
  }
  json::object root;
  root["manifestVersion"] = manifest.manifest_version;
  root["title"] = manifest.title;
  root["packages"] = std::move(packages);
  return to_json_text(root);
}

// Malformed JSON and a wrong shape give the same error; only a well-shaped manifest gets the more
// specific limit errors.
LibraryResult<ComicManifest> parse_comic_manifest(std::string_view bytes) {
  auto parsed = parse_json_strict(bytes);
  if (!parsed) return LibraryError::other(NEEDS_REIMPORT);
  auto manifest = read_shape(*parsed);
  if (!manifest) return LibraryError::other(NEEDS_REIMPORT);
  if (auto r = check_limits(*manifest); !r) return r.error();
  return std::move(*manifest);
}

LibraryResult<ComicManifest> read_comic_manifest(const std::filesystem::path& path) {
  // Opening at the end makes `tellg` return the file size, which is checked before the buffer is
  // allocated.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return LibraryError::io(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  auto size = static_cast<std::uint64_t>(in.tellg());
  if (size > COMIC_MANIFEST_MAX_BYTES) return LibraryError::other("漫画清单过大");
  std::string bytes(size, '\0');
  in.seekg(0);
  // A file that shrank after it was measured reads short, which sets the fail state and ends as
  // EIO rather than a half-filled buffer.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
    return LibraryError::io(std::error_code(EIO, std::generic_category()));
  return parse_comic_manifest(bytes);
}

// Expects raw digest bytes, not hex. The counts fed before the digests keep volume boundaries in
// the hash: [A, B], [C] feeds 2, 2, A, B, 1, C, while [A], [B, C] feeds 2, 1, A, 2, B, C.
std::string comic_fingerprint_of_digests(const std::vector<std::vector<std::string>>& digests) {
  Sha256 h;
  feed_domain(h, digests.size());
  for (const auto& volume : digests) {
    feed_u64(h, volume.size());
    for (const auto& d : volume) h.update(d);
  }
  return h.hex_digest();
}

// Needs page digests that are valid hex, which `parse_comic_manifest` ensures; a manifest built
// elsewhere must meet this itself. Decoding them makes the letter case irrelevant.
std::string comic_fingerprint_of_manifest(const ComicManifest& manifest) {
  std::vector<std::vector<std::string>> digests;
  digests.reserve(manifest.packages.size());
  for (const auto& pkg : manifest.packages) {
    auto& volume = digests.emplace_back();
    volume.reserve(pkg.pages.size());
    for (const auto& page : pkg.pages) volume.push_back(hex_to_bytes(page.sha256));
  }
  return comic_fingerprint_of_digests(digests);
}

LibraryResult<std::string> comic_fingerprint(const std::vector<ComicSourceVolume>& volumes) {
  std::vector<std::vector<std::string>> digests;
  digests.reserve(volumes.size());
  for (const auto& volume : volumes) {
    // Added before any page is hashed, so a volume without pages still counts as a volume.
    auto& out = digests.emplace_back();
    for (const auto& page : volume.pages) {
      auto hex = sha256_file_hex(page);
      // One page that cannot be hashed ends the whole call, so no fingerprint of a partial set is
      // returned.
      if (!hex) return hex.error();
      out.push_back(hex_to_bytes(*hex));
    }
  }
  return comic_fingerprint_of_digests(digests);
}

}  // namespace brelm
