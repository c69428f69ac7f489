// The packaged web resources: request paths to keys, the fallbacks to the entry page, entries that fail to
// decompress, and the table this executable actually carries with its script hashes.
#include <gtest/gtest.h>

#include "config/resources.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

// Follows a request path through the resource table: path to key, key to compressed entry, entry
// to decoded bytes, with fallbacks when a step finds nothing. Exact cases run on a small table of
// invented keys that reuses the packaged entry page, so real compressed data is decoded without
// depending on generated file names. The last table test walks the packaged entries themselves. An
// entry counts as present only if it decodes to exactly its recorded size.
const ResourceEntry& packaged_index() {
  for (const auto& e : packaged_resources().entries()) {
    if (e.key == "/index.html") return e;
  }
  // The function returns a reference, so there is no empty result to give; the exception fails the
  // calling test.
  throw std::runtime_error("no /index.html packaged");
}

// A table of made-up keys over the real compressed entry page, plus entries that cannot be decoded.
ResourceTable sample_table(bool with_index = true) {
  const ResourceEntry& index = packaged_index();
  // Fields are key, compressed bytes, decoded size and script hash. The last three entries fail in
  // different ways: no brotli data, a size one byte too large, and a stream cut in half.
  std::vector<ResourceEntry> entries = {
      {"/view.html", index.compressed, index.size, {}},
      {"/docs/index.html", index.compressed, index.size, {}},
      {"/assets/app-1.js", index.compressed, index.size, "'sha256-x'"},
      {"/assets/书 1.css", index.compressed, index.size, {}},
      {"/broken.js", "not brotli at all", 20, {}},
      {"/short.js", index.compressed, index.size + 1, {}},
      {"/cut.js", index.compressed.substr(0, index.compressed.size() / 2), index.size, {}},
  };
  if (with_index) entries.push_back({"/index.html", index.compressed, index.size, {}});
  return ResourceTable(std::move(entries));
}

TEST(config_resources, request_path_to_key) {
  // A byte that is not valid UTF-8, like %FF, becomes the replacement character EF BF BD, and a
  // percent sign without two hex digits stays as it is. Backslashes turn into slashes and a
  // trailing slash is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/app-1.js/", "/assets/app-1.js"},
      {"/assets/app-1%2Ejs", "/assets/app-1.js"},
      {"/assets/%E4%B9%A6%201.css", "/assets/书 1.css"},
      {"/a\\b.js", "/a/b.js"},
      {"/%FF.js", "/\xEF\xBF\xBD.js"},
      {"/100%.js", "/100%.js"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(resource_key_for_path(path), key) << path;
}

TEST(config_resources, lookup_fallbacks) {
  const ResourceTable table = sample_table();
  // /view finds view.html, /docs finds the index page in that folder, and an unknown path such as
  // /library/shelf ends at the entry page, which lets the page handle its own routes.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"/view", "/view.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/app-1.js/", "/assets/app-1.js"},
      {"/assets/app-1%2ejs", "/assets/app-1.js"},
      {"/library/shelf", "/index.html"},
      {"/broken.js", "/index.html"},  // an entry that fails to decompress counts as missing
  };
  for (const auto& [path, key] : cases) {
    auto r = resolve_resource(table, path);
    ASSERT_TRUE(r) << path;
    // The key is what tells the entries apart, as all of them decode to the same page.
    EXPECT_EQ(r->key, key) << path;
    EXPECT_EQ(r->bytes.size(), packaged_index().size) << path;
  }
  // Without an entry page the last fallback fails too, and the result is empty.
  EXPECT_FALSE(resolve_resource(sample_table(false), "/no-such-view"));
}

TEST(config_resources, entries_that_do_not_decode_to_their_size_are_missing) {
  const ResourceTable table = sample_table();
  EXPECT_FALSE(table.lookup("/broken.js"));
  EXPECT_FALSE(table.lookup("/short.js"));
  EXPECT_FALSE(table.lookup("/cut.js"));
  EXPECT_FALSE(table.lookup("/absent.js"));
  EXPECT_EQ(table.lookup("/view.html"), table.lookup("/index.html"));
}

std::string hex_to_bytes(const std::string& hex) {
  std::string out;
  // Each pair of digits becomes one byte, 0aff giving 0A and FF. The input needs an even length,
  // since a lone last digit would become a byte of its own.
  for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(config_resources, the_packaged_table_decodes_and_carries_script_hashes) {
  const ResourceTable& table = packaged_resources();
  auto page = table.lookup("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<html"), std::string::npos);
  std::size_t scripts = 0;
  for (const auto& e : table.entries()) {
    auto bytes = table.lookup(e.key);
    ASSERT_TRUE(bytes) << e.key;
    const bool script = e.key.ends_with(".js") || e.key.ends_with(".mjs");
    if (!script) {
      EXPECT_TRUE(e.script_hash.empty()) << e.key;
      continue;
    }
    ++scripts;
    // A policy hash is the base64 of the raw digest, not of its hex text, hence the conversion. It
    // is taken over the decompressed bytes, which are what the browser hashes, and the single
    // quotes belong to the stored value.
    EXPECT_EQ(e.script_hash, "'sha256-" + base64_encode(hex_to_bytes(sha256_hex(*bytes))) + "'") << e.key;
  }
  // The entry page is given one hash for every packaged script, and an unknown page gets none.
  EXPECT_EQ(table.hashes_for_page("/index.html").size(), scripts);
  EXPECT_TRUE(table.hashes_for_page("/absent.html").empty());
}

TEST(config_resources, content_types) {
  EXPECT_EQ(resource_content_type("/index.html"), "text/html");
  // Browsers refuse module scripts that lack a JavaScript type, so .mjs needs the same type as
  // .js.
  EXPECT_EQ(resource_content_type("/assets/a.mjs"), "text/javascript");
  EXPECT_EQ(resource_content_type("/assets/a.css"), "text/css");
  EXPECT_EQ(resource_content_type("/pdfjs/wasm/openjpeg.wasm"), "application/wasm");
  EXPECT_EQ(resource_content_type("/assets/f.woff2"), "font/woff2");
  // A name without an extension falls back to plain bytes.
  EXPECT_EQ(resource_content_type("/pdfjs/cmaps/LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace brelm
