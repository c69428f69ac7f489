// The URL and address policy, the status and transport maps, the format tables and the listing order.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "core/records/online_records.hpp"
#include "online/online_source.hpp"
#include "online/source_policy.hpp"
#include "online_server.hpp"

namespace brelm {
namespace {

// Folds three outcomes into one comparable string: "UNPARSED" when Boost rejects the text, empty
// when check_source_url accepts the URL, otherwise the error's detail key. The sentinel is not
// empty, so a row that expects acceptance fails if its URL no longer parses.
std::string url_key(const std::string& text, bool allow_http) {
  auto url = boost::urls::parse_uri(text);
  if (!url) return "UNPARSED";
  auto checked = check_source_url(*url, allow_http);
  return checked ? "" : checked.error().detail();
}

// The second row carries both userinfo and a fragment and expects the userinfo key, which fixes
// the order of those two checks. A bare "#" already counts as a fragment. Local names match
// whatever their case or trailing dot, but only on whole labels: a.localhost is refused while
// notlocalhost passes.
TEST(online_policy, url_policy_table) {
  struct Case {
    const char* url;
    // Lets plain http through and no other scheme: the ftp row sets it and is still refused.
    bool allow_http;
    // Expected error detail; empty means the URL must be accepted.
    const char* key;
  } cases[] = {
      {"https://user@example.com/", false, "ONLINE_SOURCE_URL_USERINFO_FORBIDDEN"},
      {"https://user:pw@example.com/#x", false, "ONLINE_SOURCE_URL_USERINFO_FORBIDDEN"},
      {"https://example.com/feed#", false, "ONLINE_SOURCE_URL_FRAGMENT_FORBIDDEN"},
      {"ftp://example.com/", true, "ONLINE_SOURCE_CONFIG_INVALID"},
      {"http://example.com/", false, "ONLINE_SOURCE_TLS_FAILED"},
      {"http://example.com/", true, ""},
      {"https://LOCALHOST./", false, "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {"https://a.localhost/", false, "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {"https://printer.local/", false, "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {"https://local/", false, "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {"https://notlocalhost/", false, ""},
      {"https://127.0.0.1:8443/", false, "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {"https://[::ffff:127.0.0.1]/", false, "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN"},
      {"https://[2001:db9::1]/", false, ""},
      {"https://93.184.216.34/", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_key(c.url, c.allow_http), c.key) << c.url;
}

TEST(online_policy, address_tables) {
  const std::pair<const char*, bool> v4[] = {
      {"100.63.255.255", true}, {"100.128.0.0", true},     {"100.64.0.1", false}, {"172.31.255.255", false},
      {"192.0.0.9", false},     {"198.19.0.1", false},     {"255.255.255.255", false}, {"172.32.0.1", true},
      {"198.20.0.1", true},     {"0.0.0.0", false},        {"169.254.1.1", false}, {"192.0.2.5", false},
      {"203.0.113.9", false},   {"224.0.0.1", false},      {"8.8.8.8", true},
  };
  for (const auto& [text, expected] : v4) {
    // The parse result is dereferenced unchecked, so each table entry has to be a valid address
    // literal.
    EXPECT_EQ(is_public_ipv4(boost::urls::parse_ipv4_address(text)->to_bytes()), expected) << text;
  }
  const std::pair<const char*, bool> v6[] = {
      {"::1", false},     {"::", false},       {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", true},
      {"fd00::1", false}, {"fe80::1", false},  {"ff02::1", false},          {"2001:db8::1", false},
      {"2001:db9::1", true}, {"::ffff:10.0.0.1", false},
  };
  for (const auto& [text, expected] : v6) {
    EXPECT_EQ(is_public_ipv6(boost::urls::parse_ipv6_address(text)->to_bytes()), expected) << text;
  }
}

TEST(online_policy, origins_compare_scheme_host_and_default_port) {
  // The host is in mixed case and the URL has a path, and neither may affect the comparisons
  // below.
  auto origin = source_origin(*boost::urls::parse_uri("https://Dav.Example.com/base/"));
  // 443 is the default port of https, so writing it out names the same origin as leaving it off.
  EXPECT_TRUE(same_origin(*boost::urls::parse_uri("https://dav.example.com:443/x"), origin));
  EXPECT_FALSE(same_origin(*boost::urls::parse_uri("https://dav.example.com:8443/x"), origin));
  EXPECT_FALSE(same_origin(*boost::urls::parse_uri("http://dav.example.com/x"), origin));
  EXPECT_FALSE(same_origin(*boost::urls::parse_uri("https://files.example.com/x"), origin));
  // A mailto URL has no authority, and its origin must not match that of a real host.
  EXPECT_FALSE(same_origin(*boost::urls::parse_uri("https://dav.example.com/"),
                           source_origin(*boost::urls::parse_uri("mailto:a@b"))));
}

TEST(online_policy, status_and_transport_maps) {
  // The last four statuses have no key of their own here: 410, 418, the out-of-range 600 and the
  // informational 101 share the mismatch key.
  const std::pair<int, const char*> statuses[] = {
      {401, "ONLINE_SOURCE_AUTH_FAILED"},  {403, "ONLINE_SOURCE_PERMISSION_DENIED"},
      {404, "ONLINE_SOURCE_NOT_FOUND"},    {408, "ONLINE_SOURCE_UNREACHABLE"},
      {429, "ONLINE_SOURCE_RATE_LIMITED"}, {503, "ONLINE_SOURCE_SERVER_FAILED"},
      {410, "ONLINE_SOURCE_CONTENT_MISMATCH"}, {418, "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {600, "ONLINE_SOURCE_CONTENT_MISMATCH"}, {101, "ONLINE_SOURCE_CONTENT_MISMATCH"},
  };
  for (const auto& [status, key] : statuses) {
    // A status that gives no error becomes "", which no row expects, so it fails the test instead
    // of slipping through.
    EXPECT_EQ(source_status_error(static_cast<std::uint16_t>(status)).value_or(""), key) << status;
  }
  // 207 is the WebDAV multi-status answer, a success, so there is no error to report.
  EXPECT_FALSE(source_status_error(207));
  // The failure kind wins over the text: the message speaks of SSL, yet a timeout stays a timeout.
  EXPECT_EQ(map_source_transport_error({HttpFailureKind::timeout, "SSL handshake timed out"}),
            "ONLINE_SOURCE_TIMEOUT");
  // This case and the next have the same kind, so only the message text separates a TLS failure
  // from an unreachable server.
  EXPECT_EQ(map_source_transport_error({HttpFailureKind::connect, "SSL peer certificate was not OK"}),
            "ONLINE_SOURCE_TLS_FAILED");
  EXPECT_EQ(map_source_transport_error({HttpFailureKind::connect, "Couldn't connect to server"}),
            "ONLINE_SOURCE_UNREACHABLE");
}

TEST(online_policy, book_formats_by_name_and_media_type) {
  // Case is ignored and the double ending .fb2.zip counts as one. ".txt" has a format with nothing
  // before the dot, while "pdf" has none because it lacks the dot.
  const std::pair<const char*, const char*> names[] = {
      {"Book.FB2.ZIP", "FB2"}, {"x.fbz", "FB2"}, {"x.azw3", "AZW3"}, {"x.azw", "AZW"}, {".txt", "TXT"},
      {"x.cbz", ""},           {"pdf", ""},      {"", ""},           {"a.EPUB", "EPUB"},
  };
  for (const auto& [name, format] : names) EXPECT_EQ(book_format_from_file_name(name).value_or(""), format) << name;
  // Parameters after the semicolon and surrounding blanks do not hinder the lookup.
  EXPECT_EQ(book_format_from_media_type("application/epub+zip; charset=utf-8").value_or(""), "EPUB");
  EXPECT_EQ(book_format_from_media_type(" text/plain ").value_or(""), "TXT");
  EXPECT_FALSE(book_format_from_media_type("Application/pdf"));
  EXPECT_FALSE(book_format_from_media_type(std::nullopt));
}

OnlineRemoteItem item(const char* kind, const char* name, const char* id, const char* format = "EPUB") {
  OnlineRemoteItem i;
  i.item_kind = kind;
  i.display_name = name;
  i.remote_id = id;
  // Directories keep an unset format despite the default argument, and a null format makes a file
  // that has none.
  if (std::string(kind) == "file" && format) i.format = format;
  return i;
}

TEST(online_policy, listing_order_and_pager) {
  std::vector<OnlineRemoteItem> entries = {item("file", "b", "4"), item("directory", "Zeta", "1"),
                                           item("file", "a", "3"), item("directory", "alpha", "2"),
                                           item("file", "A", "0"), item("file", "noformat", "9", nullptr)};
  // Six entries go in and five come out: the file without a format is dropped before the total is
  // counted.
  auto page = paginate_listing(entries, 1, 10, true);
  std::vector<std::string> names;
  for (const auto& e : page.records) names.push_back(e.display_name + "/" + e.remote_id);
  // Directories come first, then names without regard to case. "A" and "a" tie, so the remote id
  // decides, 0 before 3.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha/2", "Zeta/1", "A/0", "a/3", "b/4"}));
  EXPECT_EQ(page.total, 5u);
  // Both names fold to a leading "é", so "a" before "b" decides although the ids would order them
  // the other way.
  EXPECT_TRUE(compare_listing_entries(item("file", "Éa", "1"), item("file", "éb", "0")));

  // Page number and page size are both raised from 0 to 1, which leaves just the first sorted
  // entry.
  auto first = paginate_listing(entries, 0, 0, true);
  EXPECT_EQ(first.page_num, 1u);
  EXPECT_EQ(first.page_size, 1u);
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_EQ(first.records[0].display_name, "alpha");
  EXPECT_EQ(paginate_listing(entries, 1, 20000, true).page_size, 10000u);
  // Five entries at one per page fill five pages, so page 7 is empty but still reports the full
  // total.
  auto beyond = paginate_listing(entries, 7, 1, true);
  EXPECT_TRUE(beyond.records.empty());
  EXPECT_EQ(beyond.total, 5u);
}

OnlineRemoteItem file_item(std::string name, std::optional<std::string> format) {
  // The record is filled by position and so depends on the member order of OnlineRemoteItem. The
  // id is derived from the name, so equal names would share an id.
  return {"ref:" + name, name, "file", std::move(format), std::nullopt};
}

std::vector<std::string> page_names(const OnlineBrowsePage& page) {
  std::vector<std::string> out;
  for (const auto& r : page.records) out.push_back(r.display_name);
  return out;
}

TEST(browse_pages, are_cut_after_filtering) {
  std::vector<OnlineRemoteItem> listing;
  // Counting from 1000 keeps every number at four digits, so the order by text is also the numeric
  // order, b1000 to b1119.
  for (int i = 0; i < 120; ++i) listing.push_back(file_item("b" + std::to_string(1000 + i) + ".epub", "EPUB"));
  listing.push_back(file_item("notes.docx", std::nullopt));
  // Page 3 at 50 per page skips 100 books and holds the remaining 20, starting at b1100. The docx
  // file has no format and is not in the total.
  const auto third = cut_browse_page(listing, true, 3, 50);
  EXPECT_EQ(third.records.size(), 20u);
  EXPECT_EQ(third.total, 120u);
  EXPECT_EQ(third.records.front().display_name, "b1100.epub");
  const auto fourth = cut_browse_page(listing, true, 4, 50);
  EXPECT_TRUE(fourth.records.empty());
  EXPECT_EQ(fourth.total, 120u);
  const auto clamped = cut_browse_page(listing, true, 0, 0);
  EXPECT_EQ(clamped.page_num, 1u);
  EXPECT_EQ(clamped.page_size, 1u);
  EXPECT_EQ(clamped.records.size(), 1u);
  EXPECT_EQ(cut_browse_page(listing, true, 1, 20000).page_size, 10000u);
}

TEST(browse_pages, sorted_listings_put_directories_first_then_lower_case_names) {
  std::vector<OnlineRemoteItem> folder = {
      file_item("b.epub", "EPUB"), file_item("A.pdf", "PDF"), file_item("c.docx", std::nullopt),
      {"ref:z", "z", "directory", std::nullopt, std::nullopt}};
  const auto page = cut_browse_page(folder, browse_listing_is_sorted("WEBDAV", false), 1, 50);
  EXPECT_EQ(page_names(page), (std::vector<std::string>{"z", "A.pdf", "b.epub"}));
  EXPECT_EQ(page.total, 3u);
  // Unicode lower case, not just ASCII: "Ä" sorts with "ä", after "b".
  std::vector<OnlineRemoteItem> umlauts = {file_item("\xC3\x84.epub", "EPUB"), file_item("b.epub", "EPUB"),
                                           file_item("\xC3\xA4.epub", "EPUB")};
  // Both umlaut names fold to the same text, so these ids decide: "ä" with 1 goes before "Ä" with
  // 2, the reverse of their order in the listing.
  umlauts[0].remote_id = "2";
  umlauts[2].remote_id = "1";
  EXPECT_EQ(page_names(cut_browse_page(umlauts, true, 1, 50)),
            (std::vector<std::string>{"b.epub", "\xC3\xA4.epub", "\xC3\x84.epub"}));
  // OPDS and OneDrive search keep the source's order.
  EXPECT_EQ(page_names(cut_browse_page(folder, browse_listing_is_sorted("OPDS", false), 1, 50)),
            (std::vector<std::string>{"b.epub", "A.pdf", "z"}));
  // The flag turns sorting off for OneDrive, whereas S3 stays sorted with it set.
  EXPECT_FALSE(browse_listing_is_sorted("ONEDRIVE", true));
  EXPECT_TRUE(browse_listing_is_sorted("ONEDRIVE", false));
  EXPECT_TRUE(browse_listing_is_sorted("S3", true));
}

}  // namespace
}  // namespace brelm
