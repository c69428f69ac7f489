// The packaged web resources: the web build's output, Brotli-compressed at build time and linked into the executable,
// with one index entry per file. Lookup decompresses into a fresh buffer on every call; nothing is cached, and the
// table is read-only, so both windows' requests may use it at once without locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brelm {

struct ResourceEntry {
  std::string_view key;         // "/index.html", "/assets/index-x.js": path below the build output, one leading "/"
  std::string_view compressed;  // Brotli stream
  std::uint64_t size = 0;       // uncompressed bytes
  std::string_view script_hash;  // "'sha256-<Base64>'" for ".js" and ".mjs" files, empty otherwise
};

class ResourceTable {
 public:
  explicit ResourceTable(std::vector<ResourceEntry> entries);
  // The uncompressed bytes of the entry, or none when no entry has the key or its bytes fail to decompress to the
  // recorded size.
  std::optional<std::string> lookup(std::string_view key) const;
  bool contains(std::string_view key) const { return by_key_.contains(key); }
  // The content-security hashes of every packaged script, together with the page's own (no page has inline script).
  std::vector<std::string> hashes_for_page(std::string_view html_key) const;
  const std::vector<ResourceEntry>& entries() const { return entries_; }
  // The stretch of memory from the first entry's compressed bytes to the end of the last one's (in the packaged
  // table, the blob linked into the executable); empty without entries.
  std::string_view compressed_extent() const { return extent_; }

 private:
  std::vector<ResourceEntry> entries_;
  std::string_view extent_;
  std::unordered_map<std::string_view, std::size_t> by_key_;
};

// The table linked into this executable (the web build's output, or the minimal page when there was none).
const ResourceTable& packaged_resources();

struct ResolvedResource {
  std::string key;
  std::string bytes;
};

// Serves one request path the way the windows rely on: drop one trailing "/", percent-decode (bytes that are not
// UTF-8 are replaced), take the key, then the key + ".html", then + "/index.html", then "index.html". None when even
// the entry page is missing.
std::optional<ResolvedResource> resolve_resource(const ResourceTable& table, std::string_view request_path);

// The key a request path names before the fallbacks (steps 1 to 4 above); exposed for tests.
std::string resource_key_for_path(std::string_view request_path);

// "text/html", "text/javascript", ... by the key's extension; "application/octet-stream" when unknown.
std::string_view resource_content_type(std::string_view key);
bool is_html_key(std::string_view key);

}  // namespace brelm
