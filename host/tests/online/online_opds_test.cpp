// The OPDS catalogue parsers and the OPDS source against the loopback server: entries and next links of both
// document forms, the reading loop's limits, HTML refusal, search templates, credentials, DRM and resume.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "online/opds_catalogue.hpp"
#include "online/opds_search_template.hpp"
#include "online/opds_source.hpp"
#include "online/source_factory.hpp"
#include "online_server.hpp"

namespace brelm {
namespace {

using test::OnlineServer;
using test::route;

// Checks the OPDS parsers on document text and the OPDS source over a loopback server. The parser
// tests resolve links against the fixed address below. The source tests script routes, build a
// source through the factory with opds(), and judge it by the records returned and by the requests
// the server recorded. Setting routes replaces the earlier list, and a path without a route
// answers 404, which several tests use on purpose. Documents come from feed() and atom_page(); the
// latter adds a .cbz that listings leave out, so one page counts as one book.
const auto BASE = boost::urls::parse_uri("https://cat.example/opds/root.xml").value();

// The inner text goes in as it is, so a caller has to write an ampersand in an address as &amp;.
std::string feed(const std::string& inner) {
  return "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">" + inner + "</feed>";
}

TEST(online_opds, atom_entries_catalogues_and_next_link) {
  // The relations vary in form: a list such as "start next" counts by one of its words, upper case
  // is allowed, and the short "acquisition" stands beside the full address.
  auto document = parse_opds_atom(
      feed("<link rel=\"self\" href=\"/self\"/><link rel=\"start next\" href=\"page2.xml\"/>"
           "<link rel=\"subsection\" href=\"sub/\" title=\" Fiction \"/>"
           "<entry><title> Book One </title><link rel=\"http://opds-spec.org/acquisition/open-access\" "
           "href=\"../files/one.bin\" type=\"application/epub+zip; charset=x\" length=\"+123\"/>"
           "<link rel=\"collection\" href=\"/c\"/></entry>"
           "<entry><link rel=\"http://opds-spec.org/acquisition\" href=\"two.azw3\" type=\"application/pdf\" "
           "length=\"12a\"/></entry>"
           "<entry><title>Locked</title><link rel=\"acquisition/DRM\" href=\"/l.epub\"/></entry>"
           "<entry><title>   </title><link rel=\"ACQUISITION\" href=\"/skip\"/></entry>"
           "<entry><title>No href</title><link rel=\"acquisition\"/><link rel=\"acquisition\" href=\"/x\"/></entry>"),
      BASE);
  ASSERT_TRUE(document) << document.error().detail();
  // Three books come first, then the two catalogue links, although the subsection link stands at
  // the top of the feed and "/c" sits inside the first book. The last two entries yield no record.
  ASSERT_EQ(document->entries.size(), 5u);
  const auto& one = document->entries[0];
  EXPECT_EQ(one.display_name, "Book One");
  // The title is trimmed, "../files/one.bin" is resolved from /opds/ to /files/one.bin, the format
  // comes from the media type without its charset parameter, and the length "+123" is read as 123.
  EXPECT_EQ(one.remote_id,
            "{\"drm\":false,\"format\":\"EPUB\",\"href\":\"https://cat.example/files/one.bin\",\"name\":\"Book One\","
            "\"size\":123}");
  EXPECT_EQ(document->entries[1].display_name, "");  // untitled: the interface names it in its language
  EXPECT_EQ(document->entries[1].format.value_or(""), "PDF");  // from the link's type: the name has no ending
  // A length of "12a" gives no size at all rather than the 12 at its start.
  EXPECT_FALSE(document->entries[1].size_bytes);
  // A protected book stays in the list with its flag set; it is refused when it is opened.
  EXPECT_NE(document->entries[2].remote_id.find("\"drm\":true"), std::string::npos);
  EXPECT_EQ(document->entries[3].item_kind, "directory");
  // Unlike the title of a book, the title of a catalogue link keeps its blanks.
  EXPECT_EQ(document->entries[3].display_name, " Fiction ");
  EXPECT_EQ(document->entries[3].remote_id, "https://cat.example/opds/sub/");
  EXPECT_EQ(document->entries[4].remote_id, "https://cat.example/c");
  EXPECT_EQ(document->entries[4].display_name, "");
  EXPECT_EQ(document->next.value_or(""), "https://cat.example/opds/page2.xml");

  // The three texts hold a document type declaration, an element left open, and a byte that starts
  // a UTF-8 sequence without completing it.
  for (const std::string& bad :
       {std::string("<!DOCTYPE feed><feed/>"), std::string("<feed>"), std::string("<feed>\xC3</feed>")}) {
    auto refused = parse_opds_atom(bad, BASE);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().detail(), "ONLINE_SOURCE_CONTENT_MISMATCH");
  }
}

// One entry whose link is no URL, or one we cannot fetch, is left out and hides none of the others; only a next
// link that leads nowhere makes the document malformed, as the rest of the listing would go missing unsaid.
TEST(online_opds, entries_whose_link_leads_nowhere_are_skipped_and_a_bad_next_link_is_malformed) {
  std::string entries;
  std::string first_half;
  for (int i = 0; i < 9; ++i) {
    // Remembers the first four books, so that the bad entries can be put between books 3 and 4. A
    // reader that stopped at the first bad one would lose the last five.
    if (i == 4) first_half = entries;
    entries += "<entry><title>Book " + std::to_string(i) + "</title><link rel=\"http://opds-spec.org/acquisition\" "
               "href=\"/b/" + std::to_string(i) + ".epub\" type=\"application/epub+zip\"/></entry>";
  }
  // Covers an address with an unclosed bracket and the schemes file and mailto, for books as well
  // as for catalogue links, both inside an entry and directly in the feed.
  const std::string bad_entries =
      "<entry><title>Broken</title><link rel=\"http://opds-spec.org/acquisition\" href=\"http://[bad/x.epub\"/></entry>"
      "<entry><title>Local</title><link rel=\"http://opds-spec.org/acquisition\" href=\"file:///etc/x.epub\"/></entry>"
      "<entry><title>Mail</title><link rel=\"http://opds-spec.org/acquisition\" href=\"mailto:a@b.c\"/></entry>"
      "<entry><title>Folder</title><link type=\"application/atom+xml;profile=opds-catalog\" "
      "href=\"http://[bad/\"/></entry><link rel=\"subsection\" href=\"file:///tmp/\"/>";
  auto atom = parse_opds_atom(feed(first_half + bad_entries + entries.substr(first_half.size())), BASE);
  ASSERT_TRUE(atom) << atom.error().detail();
  EXPECT_EQ(atom->entries.size(), 9u);
  // The count alone could hide a bad entry that took the place of a good one, so the address of
  // each entry is checked as well.
  for (const auto& entry : atom->entries) EXPECT_NE(entry.remote_id.find("\"href\":\"https://cat.example/b/"), std::string::npos) << entry.remote_id;

  // The same rule for OPDS 2, with the bad item ahead of the good one in both lists.
  auto json = parse_opds_json(
      R"({"navigation":[{"href":"http://[bad/","title":"Bad"},{"href":"/ok/","title":"Ok"}],)"
      R"("publications":[{"metadata":{"title":"Bad"},"links":[{"rel":"http://opds-spec.org/acquisition","href":"file:/x.epub"}]},)"
      R"({"metadata":{"title":"Good"},"links":[{"rel":"http://opds-spec.org/acquisition","href":"/g.epub"}]}]})",
      BASE);
  ASSERT_TRUE(json) << json.error().detail();
  ASSERT_EQ(json->entries.size(), 2u);
  EXPECT_EQ(json->entries[0].display_name, "Ok");
  EXPECT_EQ(json->entries[1].display_name, "Good");

  // An untitled OPDS 2 publication is named by its acquisition link's file.
  auto untitled = parse_opds_json(
      R"({"publications":[{"links":[{"rel":"http://opds-spec.org/acquisition","href":"/get/%E4%B9%A6%20one.epub?x=1"}]}]})",
      BASE);
  ASSERT_TRUE(untitled) << untitled.error().detail();
  ASSERT_EQ(untitled->entries.size(), 1u);
  // The last path segment is percent-decoded and the query dropped: %E4%B9%A6%20one.epub becomes
  // three UTF-8 bytes, a blank and one.epub. An untitled Atom entry, by contrast, keeps an empty
  // name.
  EXPECT_EQ(untitled->entries[0].display_name, "\xE4\xB9\xA6 one.epub");
  // The link states no type, so the format can only come from the ending of the file name.
  EXPECT_EQ(untitled->entries[0].format.value_or(""), "EPUB");

  // One address cannot be parsed and the other has a scheme that cannot be fetched. Both forms of
  // document report a malformed catalogue, a different key from the one for text that cannot be
  // parsed.
  for (const std::string& next : {std::string("http://[::1"), std::string("file:///next.xml")}) {
    auto atom_next = parse_opds_atom(feed(entries + "<link rel=\"next\" href=\"" + next + "\"/>"), BASE);
    ASSERT_FALSE(atom_next) << next;
    EXPECT_EQ(atom_next.error().detail(), "ONLINE_SOURCE_CATALOGUE_MALFORMED");
    auto json_next = parse_opds_json(R"({"links":[{"rel":"next","href":")" + next + R"("}]})", BASE);
    ASSERT_FALSE(json_next) << next;
    EXPECT_EQ(json_next.error().detail(), "ONLINE_SOURCE_CATALOGUE_MALFORMED");
  }
}

TEST(online_opds, json_catalogues_publications_and_next_link) {
  // A relation may be a string or an array. The next link inside the last publication must not be
  // taken for the next page of the feed.
  auto document = parse_opds_json(R"({
    "links": [{"rel": ["self"], "href": "/self"}, {"rel": ["first", "next"], "href": "p2.json"}],
    "publications": [
      {"metadata": {"title": "Tale.azw3"}, "links": [{"rel": "http://opds-spec.org/acquisition", "href": "t",
        "type": "application/pdf", "length": 1024}]},
      {"metadata": {"title": "Frac"}, "links": [{"rel": ["x", "acquisition/drm"], "href": "f",
        "type": "application/epub+zip", "length": 1024.0}]},
      {"metadata": {}, "links": []},
      {"links": [{"rel": "next", "href": "/nope"}]}
    ],
    "navigation": [{"href": "n/", "title": ""}, {"title": "no href"}]
  })",
                                  BASE);
  ASSERT_TRUE(document) << document.error().detail();
  // Navigation comes before publications in the result, whatever their order in the text. The two
  // publications without an acquisition link and the navigation item without an address are left
  // out.
  ASSERT_EQ(document->entries.size(), 3u);
  EXPECT_EQ(document->entries[0].item_kind, "directory");
  EXPECT_EQ(document->entries[0].display_name, "");
  // The ending of the title, .azw3, wins over the link's type, which says PDF.
  EXPECT_EQ(document->entries[1].format.value_or(""), "AZW3");
  EXPECT_EQ(document->entries[1].size_bytes.value_or(0), 1024u);
  // The length 1024.0 is a floating-point number in JSON and is not taken as a size, while the
  // integer 1024 above is.
  EXPECT_FALSE(document->entries[2].size_bytes);
  // One protected relation among several in the array is enough to set the flag.
  EXPECT_NE(document->entries[2].remote_id.find("\"drm\":true"), std::string::npos);
  EXPECT_EQ(document->next.value_or(""), "https://cat.example/opds/p2.json");
  // Well-formed JSON that is no object counts as an empty catalogue, while text that is not JSON
  // at all is refused.
  auto array = parse_opds_json("[1,2]", BASE);
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->entries.empty());
  EXPECT_EQ(parse_opds_json("{", BASE).error().detail(), "ONLINE_SOURCE_CONTENT_MISMATCH");
}

// Builds a source from a configuration as the application would, through the factory. The
// configuration is taken by value, so a default endpoint can be added when the test names none.
std::unique_ptr<OnlineSource> opds(const OnlineServer& server, boost::json::object config,
                                   std::optional<boost::json::value> credential = std::nullopt) {
  OnlineImportSourceRecord record;
  record.source_kind = "OPDS";
  if (!config.contains("endpoint")) config["endpoint"] = server.origin() + "/root";
  record.config_json = boost::json::serialize(config);
  // The server is created without TLS in these tests, so the record has to permit plain HTTP.
  record.allow_insecure_http = true;
  auto built = open_online_source({}, record, credential);
  // A fatal gtest assertion cannot be used in a function that returns a value. The exception fails
  // the running test and carries the error key.
  if (!built) throw std::runtime_error(built.error().detail());
  return std::move(*built);
}

std::string atom_page(const std::string& title, const std::string& next) {
  // An empty next address leaves the link out and so ends the chain.
  std::string links = next.empty() ? "" : "<link rel=\"next\" href=\"" + next + "\"/>";
  return feed(links + "<entry><title>" + title + ".epub</title><link rel=\"acquisition\" href=\"/f/" + title +
              "\"/></entry><entry><title>" + title + ".cbz</title><link rel=\"acquisition\" href=\"/f/x\"/></entry>");
}

TEST(online_opds, reads_next_pages_in_order_and_ends_at_a_loop_with_its_entries) {
  OnlineServer server;
  const boost::json::object atom{{"Content-Type", "application/atom+xml"}};
  // The third page is JSON sent as text/plain in a chain that began as Atom, so the form has to be
  // told from the body, page by page.
  server.set_routes({{"/root", route(200, atom_page("b", "/p2"), atom)},
                     {"/p2", route(200, atom_page("a", "/p3"), atom)},
                     {"/p3", route(200, "{\"publications\":[],\"navigation\":[{\"href\":\"/sub\"}]}",
                                   {{"Content-Type", "text/plain"}})},
                     {"/loop", route(200, atom_page("l", "/loop"), atom)},
                     {"/circle", route(200, atom_page("c1", "/circle2"), atom)},
                     {"/circle2", route(200, atom_page("c2", "/circle"), atom)},
                     {"/html", route(200, "<html/>", {{"Content-Type", "Text/HTML; charset=utf-8"}})}});
  auto source = opds(server, {}, boost::json::object{{"username", "u"}, {"password", "p"}});
  BrowseRequest request;
  auto page = source->browse(request);
  ASSERT_TRUE(page) << page.error().detail();
  std::vector<std::string> names;
  for (const auto& e : page->records) names.push_back(e.display_name);
  // The records keep the order of reading, b before a, with no sorting across pages. The .cbz
  // entries are gone, and the empty name is the untitled "/sub" directory.
  EXPECT_EQ(names, (std::vector<std::string>{"b.epub", "a.epub", ""}));
  // The total counts what is left after unsupported formats are dropped.
  EXPECT_EQ(page->total, 3u);
  EXPECT_FALSE(page->truncated);

  // Pages count from 1: with three records and a size of 2, page 2 holds just the third.
  request.page_num = 2;
  request.page_size = 2;
  auto second = source->browse(request);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->records.size(), 1u);
  // A directory's id is its absolute address, resolved against the page it came from, so it can
  // serve as a parent without further context.
  EXPECT_EQ(second->records[0].remote_id, server.origin() + "/sub");

  // A page whose next link is itself, or a circle of pages: each page read once, the entries kept.
  for (const auto& [start, expected] : {std::pair<std::string, std::vector<std::string>>{"/loop", {"l.epub"}},
                                        {"/circle", {"c1.epub", "c2.epub"}}}) {
    // The hits add up over the test, so each start is measured from its own count.
    const auto hits_before = server.hits().size();
    BrowseRequest loop;
    loop.parent_id = server.origin() + start;
    auto looped = source->browse(loop);
    ASSERT_TRUE(looped) << start << " " << looped.error().detail();
    std::vector<std::string> looped_names;
    for (const auto& e : looped->records) looped_names.push_back(e.display_name);
    EXPECT_EQ(looped_names, expected) << start;
    // The request count shows that a page already read is not fetched again: one request for the
    // loop, two for the circle.
    EXPECT_EQ(server.hits().size() - hits_before, expected.size()) << start;
  }
  BrowseRequest html;
  html.parent_id = server.origin() + "/html";
  EXPECT_EQ(source->browse(html).error().detail(), "ONLINE_SOURCE_FORMAT_UNSUPPORTED");
  BrowseRequest not_url;
  // A parent has to be an absolute address, as the records give it, so a relative one is refused.
  not_url.parent_id = "sub/";
  EXPECT_EQ(source->browse(not_url).error().detail(), "ONLINE_SOURCE_CONTENT_MISMATCH");
}

TEST(online_opds, chains_of_100_documents_pass_and_longer_ones_keep_their_first_100_pages) {
  OnlineServer server;
  boost::json::object routes;
  // Page i links to page i + 1. The reading starts at /c1, so /c0 plays no part, and /c100 is
  // replaced below by a page without a next link. That makes a chain of exactly 100 documents.
  for (int i = 0; i < 101; ++i) {
    routes["/c" + std::to_string(i)] = route(200, atom_page("p" + std::to_string(i), "/c" + std::to_string(i + 1)));
  }
  routes["/c100"] = route(200, atom_page("last", ""));
  server.set_routes(routes);
  auto source = opds(server, {{"endpoint", server.origin() + "/c1"}});
  ASSERT_TRUE(source->test_connection());
  BrowseRequest all;
  // Large enough to return the whole chain at once, so that back() is the entry of the last
  // document read.
  all.page_size = 500;
  auto whole = source->browse(all);
  ASSERT_TRUE(whole) << whole.error().detail();
  EXPECT_EQ(whole->total, 100u);
  EXPECT_FALSE(whole->truncated);
  EXPECT_EQ(whole->records.back().display_name, "last.epub");

  // One document more: /c100 now links on to /c101. The reading stops after 100, so the entry of
  // /c101 is absent and the result says it was cut.
  routes["/c100"] = route(200, atom_page("p100", "/c101"));
  routes["/c101"] = route(200, atom_page("last", ""));
  server.set_routes(routes);
  auto cut = source->browse(all);
  ASSERT_TRUE(cut) << cut.error().detail();
  EXPECT_EQ(cut->total, 100u);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->records.back().display_name, "p100.epub");
  // A catalogue longer than the limit is still a working source.
  EXPECT_TRUE(source->test_connection());
}

// Shaped like a common library server's feed: navigation entries whose links carry no relation, a navigation
// feed inside a navigation feed, two pages joined by next (the last pointing back at the first under another
// spelling), and books offering several formats in alphabetical order of their media types.
TEST(online_opds, a_library_server_feed_of_navigation_entries_and_many_formats) {
  OnlineServer server;
  const boost::json::object atom{{"Content-Type", "application/atom+xml;profile=opds-catalog"}};
  const std::string nav = "application/atom+xml;type=feed;profile=opds-catalog";
  // The link has a type but no relation, so the type alone has to mark it as a catalogue.
  auto navigation_entry = [&](const std::string& title, const std::string& href) {
    return "<entry><title>" + title + "</title><id>" + href + "</id><link type=\"" + nav + "\" href=\"" + href +
           "\"/></entry>";
  };
  // Offers the formats in the order given and adds a thumbnail link, which must not be taken for a
  // file of the book.
  auto book = [](const std::string& title, const std::vector<std::pair<std::string, std::string>>& links) {
    std::string out = "<entry><title>" + title + "</title>";
    for (const auto& [type, href] : links) {
      out += "<link rel=\"http://opds-spec.org/acquisition\" type=\"" + type + "\" href=\"" + href + "\" length=\"10\"/>";
    }
    out += "<link rel=\"http://opds-spec.org/image/thumbnail\" type=\"image/jpeg\" href=\"/t.jpg\"/></entry>";
    return out;
  };
  server.set_routes(
      {{"/opds", route(200, feed(navigation_entry("By Author", "/opds/navcatalog/authors") +
                                 navigation_entry("Newest", "/opds/new?p=1")),
                       atom)},
       {"/opds/navcatalog/authors", route(200, feed(navigation_entry("Jane Doe", "/opds/author/1")), atom)},
       {"/opds/author/1",
        route(200,
              feed("<link rel=\"next\" type=\"" + nav + "\" href=\"/opds/author/1?p=2\"/>" +
                   book("Kindle Book", {{"application/x-mobi8-ebook", "/get/azw3/1"},
                                        {"application/epub+zip", "/get/epub/1"},
                                        {"application/pdf", "/get/pdf/1"}}) +
                   book("Odd First", {{"application/x-unknown", "/get/odd/2"}, {"application/pdf", "/get/pdf/2"}})),
              atom)},
       {"/opds/author/1?p=2",
        route(200,
              feed("<link rel=\"next\" href=\"./1?p=1\"/>" +
                   book("Second Page", {{"application/epub+zip", "/get/epub/3"}, {"application/pdf", "/get/pdf/3"}})),
              atom)},
       // The first page again under another address: its entries are already listed.
       {"/opds/author/1?p=1", route(200, feed("<link rel=\"next\" href=\"/opds/author/1?p=2\"/>" +
                                              book("Kindle Book", {{"application/x-mobi8-ebook", "/get/azw3/1"}})),
                                    atom)}});
  auto source = opds(server, {{"endpoint", server.origin() + "/opds"}});
  auto root = source->browse(BrowseRequest{});
  ASSERT_TRUE(root) << root.error().detail();
  std::vector<std::string> names;
  for (const auto& e : root->records) names.push_back(e.item_kind + ":" + e.display_name);
  ASSERT_EQ(names, (std::vector<std::string>{"directory:By Author", "directory:Newest"}));
  // The id of a directory is a plain address and goes straight into the next request as its
  // parent.
  EXPECT_EQ(root->records[0].remote_id, server.origin() + "/opds/navcatalog/authors");

  BrowseRequest authors;
  authors.parent_id = root->records[0].remote_id;
  auto nested = source->browse(authors);
  ASSERT_TRUE(nested) << nested.error().detail();
  ASSERT_EQ(nested->records.size(), 1u);
  EXPECT_EQ(nested->records[0].item_kind, "directory");
  EXPECT_EQ(nested->records[0].display_name, "Jane Doe");

  BrowseRequest books;
  books.parent_id = nested->records[0].remote_id;
  // The reading goes from /opds/author/1 to ?p=2 and on to ?p=1, as "./1?p=1" is resolved against
  // the second page. That page links to ?p=2 again, where the reading ends.
  auto listed = source->browse(books);
  ASSERT_TRUE(listed) << listed.error().detail();
  std::vector<std::string> offered;
  // The id of a book is JSON, unlike a directory's, so the address is taken out of it to see which
  // of the offered links was chosen.
  for (const auto& e : listed->records) {
    offered.push_back(e.display_name + ":" + e.format.value_or("-") + ":" +
                      boost::json::parse(e.remote_id).at("href").as_string().c_str());
  }
  const std::string o = server.origin();
  // A book appears once, with the first link whose format is known: AZW3 ahead of EPUB for the
  // first, PDF for the second because its first type is unknown. The repeat of the first book
  // under ?p=1 is left out.
  EXPECT_EQ(offered, (std::vector<std::string>{"Kindle Book:AZW3:" + o + "/get/azw3/1",
                                               "Odd First:PDF:" + o + "/get/pdf/2",
                                               "Second Page:EPUB:" + o + "/get/epub/3"}));
  EXPECT_EQ(listed->records[0].size_bytes.value_or(0), 10u);
}

TEST(online_opds, next_links_are_compared_in_normalised_form) {
  OnlineServer server;
  const boost::json::object atom{{"Content-Type", "application/atom+xml"}};
  // Each page adds a new entry, so only the address can tell that the read came back to its start.
  server.set_routes({{"/cat/?a=1&b=2", route(200, atom_page("one", "/x/../cat/?b=2&amp;a=1#top"), atom)},
                     {"/cat/?b=2&a=1", route(200, atom_page("two", "/cat/?a=1&amp;b=2"), atom)}});
  // The next link of the first page names the same address in another spelling: "/x/../cat/"
  // reduces to "/cat/", the fragment is dropped and the order of the parameters does not count.
  auto source = opds(server, {{"endpoint", server.origin() + "/cat/?a=1&b=2"}});
  auto page = source->browse(BrowseRequest{});
  ASSERT_TRUE(page) << page.error().detail();
  ASSERT_EQ(page->records.size(), 1u);
  EXPECT_EQ(page->records[0].display_name, "one.epub");
  // The second route would answer if it were asked, so a comparison by plain text would show up
  // here as two requests and above as two records.
  EXPECT_EQ(server.hits().size(), 1u);
}

// Both template forms a catalogue names: OpenSearch's "{searchTerms}" (optional parameters left out) and an
// OPDS 2 feed's RFC 6570 "{?query}"; braces that are no expression are escaped as a URL needs.
TEST(online_opds, search_templates_of_both_forms_resolve_and_fill) {
  const auto base = boost::urls::parse_uri("https://cat.example/opds/root").value();
  // The resolved text is the absolute form with its placeholders still in it, and the filled one
  // is the address actually requested.
  struct Case {
    const char* text;
    const char* resolved;
    const char* filled;  // with "a b&c"
  } cases[] = {
      {"search?q={searchTerms}&p={startPage?}", "https://cat.example/opds/search?q={searchTerms}&p={startPage?}",
       "https://cat.example/opds/search?q=a+b%26c&p="},
      {"search{?query}", "https://cat.example/opds/search{?query}", "https://cat.example/opds/search?query=a%20b%26c"},
      {"/s?lang=en{&query,title}", "https://cat.example/s?lang=en{&query,title}",
       "https://cat.example/s?lang=en&query=a%20b%26c"},
      {"/s/{query}/{x-y}", "https://cat.example/s/{query}/%7Bx-y%7D", "https://cat.example/s/a%20b%26c/%7Bx-y%7D"},
  };
  // A blank in the term becomes + for {searchTerms} but %20 in the RFC 6570 forms. The ampersand
  // becomes %26 in both, so the term cannot start a parameter of its own.
  for (const auto& c : cases) {
    auto resolved = resolve_search_template(base, c.text);
    ASSERT_TRUE(resolved) << c.text;
    EXPECT_EQ(*resolved, c.resolved);
    // Resolving must not escape the braces of the placeholder, or the template could no longer be
    // filled.
    EXPECT_TRUE(has_search_placeholder(*resolved)) << c.text;
    EXPECT_EQ(fill_search_template(*resolved, "a b&c"), c.filled);
  }
  // An address without a placeholder is no template, and an expression that names only a title has
  // no place for the search term either.
  EXPECT_FALSE(has_search_placeholder("https://cat.example/opensearch.xml"));
  EXPECT_FALSE(has_search_placeholder("https://cat.example/s{?title}"));
  // A template has to lead to an address that can be fetched, so the file scheme is refused as it
  // is for links.
  EXPECT_FALSE(resolve_search_template(base, "file:///s?q={searchTerms}"));
}

TEST(online_opds, search_fills_the_template) {
  OnlineServer server;
  // The term must appear at both placeholders, and without the blanks around the query.
  server.set_routes({{"/s?q=a+b%26c&again=a+b%26c", route(200, atom_page("hit", ""))},
                     {"/root", route(200, atom_page("root", ""))}});
  auto source = opds(server, {{"searchUrl", server.origin() + "/s?q={searchTerms}&again={searchTerms}"}});
  BrowseRequest request;
  request.query = " a b&c ";
  auto found = source->search(request);
  ASSERT_TRUE(found) << found.error().detail();
  EXPECT_EQ(found->records.at(0).display_name, "hit.epub");
  // A query of blanks is no search: the root is listed instead.
  request.query = "   ";
  auto browsed = source->search(request);
  ASSERT_TRUE(browsed);
  EXPECT_EQ(browsed->records.at(0).display_name, "root.epub");

  request.query = "x";
  // No template at all means that the source cannot search, while an empty one is an error in its
  // configuration. The two give different keys.
  EXPECT_EQ(opds(server, {})->search(request).error().detail(), "ONLINE_SOURCE_SEARCH_UNSUPPORTED");
  EXPECT_EQ(opds(server, {{"searchUrl", ""}})->search(request).error().detail(), "ONLINE_SOURCE_CONFIG_INVALID");
}

// A library server answers a search with no match 404: that is an empty result, while a 404 on the root or on a
// folder still says that the catalogue is gone. A relative template (saved before templates were resolved on
// save) is read against the endpoint, and one from an OpenSearch description against the description.
TEST(online_opds, a_search_without_match_is_empty_and_a_relative_template_is_read_against_the_endpoint) {
  OnlineServer server;
  // This is the only route, so the root and the other search words answer 404, which the later
  // checks rely on.
  server.set_routes({{"/opds/search/found", route(200, atom_page("hit", ""))}});
  // The relative template replaces the last segment of the endpoint: /opds/root gives
  // /opds/search/ and then the term.
  auto source = opds(server, {{"endpoint", server.origin() + "/opds/root"}, {"searchUrl", "search/{searchTerms}"}});
  BrowseRequest request;
  request.query = "found";
  auto found = source->search(request);
  ASSERT_TRUE(found) << found.error().detail();
  EXPECT_EQ(found->records.at(0).display_name, "hit.epub");
  request.query = "nothing";
  auto empty = source->search(request);
  ASSERT_TRUE(empty) << empty.error().detail();
  EXPECT_TRUE(empty->records.empty());
  // Shows that the empty result came from asking for the word, not from skipping the request.
  EXPECT_EQ(server.hits().back().at("path").as_string(), "/opds/search/nothing");

  // A template read from the catalogue's OpenSearch description is relative to the description.
  const std::string description =
      "<?xml version=\"1.0\"?><OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">"
      "<Url type=\"text/html\" template=\"/html?q={searchTerms}\"/>"
      "<Url type=\"application/atom+xml;profile=opds-catalog\" template=\"search/{searchTerms}\"/>"
      "</OpenSearchDescription>";
  // The description offers an HTML address first, which is passed over for the one with a
  // catalogue type. Its "search/{searchTerms}", read against /opds/opensearch.xml, gives
  // /opds/search/found.
  server.set_routes({{"/opds/search/found", route(200, atom_page("hit", ""))},
                     {"/opds/opensearch.xml", route(200, description)}});
  // The setting holds no placeholder, so it is taken as the address of a description, to be
  // fetched before the search.
  auto described = opds(server, {{"endpoint", server.origin() + "/opds/root"}, {"searchUrl", "opensearch.xml"}});
  request.query = "found";
  auto through = described->search(request);
  ASSERT_TRUE(through) << through.error().detail();
  EXPECT_EQ(through->records.at(0).display_name, "hit.epub");
  EXPECT_EQ(server.hits().back().at("path").as_string(), "/opds/search/found");
  // A catalogue feed is XML too but holds no description, so no template comes out of it.
  EXPECT_EQ(opensearch_template(atom_page("feed", "")), std::nullopt);

  BrowseRequest root;
  EXPECT_EQ(source->browse(root).error().detail(), "ONLINE_SOURCE_NOT_FOUND");
  root.parent_id = server.origin() + "/opds/gone-folder";
  EXPECT_EQ(source->browse(root).error().detail(), "ONLINE_SOURCE_NOT_FOUND");
}

// A search reads a 404 as "nothing found", so the test of a source asks its template once, for a book the
// catalogue lists (a server that answers a search without match 404 still finds that one), and names a template
// that leads nowhere.
TEST(online_opds, the_test_of_a_source_asks_its_search_template) {
  OnlineServer server;
  // The book is listed as "hit.epub" while the route expects q=hit: the test of a source asks for
  // the title without its file ending.
  server.set_routes({{"/opds/root", route(200, atom_page("hit", ""))},
                     {"/opds/search?q=hit", route(200, atom_page("hit", ""))},
                     {"/opds/other/search?q=hit", route(404, "missing")}});
  const std::string root = server.origin() + "/opds/root";
  // An empty expected text means that the test of the source succeeds; otherwise it is the error
  // key.
  struct Case {
    const char* name;
    std::optional<std::string> template_text;
    std::string expected;
  };
  const Case cases[] = {
      {"no template", std::nullopt, ""},
      {"a relative template beside the root", "search?q={searchTerms}", ""},
      {"a template of the server's root, which answers 404", "/search?q={searchTerms}",
       "ONLINE_SOURCE_SEARCH_TEMPLATE_NOT_FOUND"},
      {"a full address that answers 404", server.origin() + "/opds/other/search?q={searchTerms}",
       "ONLINE_SOURCE_SEARCH_TEMPLATE_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    boost::json::object config{{"endpoint", root}};
    if (c.template_text) config["searchUrl"] = *c.template_text;
    auto tested = opds(server, config)->test_connection();
    EXPECT_EQ(tested ? "" : tested.error().detail(), c.expected) << c.name;
  }
  // The last request is still the listed book's title: a 404 for it settles the matter, and no
  // second word is asked.
  EXPECT_EQ(server.hits().back().at("path").as_string(), "/opds/other/search?q=hit");

  // A catalogue that is gone says so first.
  server.set_routes({});
  // The root is read before the template is tried, so its 404 is reported under its own key rather
  // than as a template that leads nowhere.
  auto gone = opds(server, {{"endpoint", root}, {"searchUrl", "search?q={searchTerms}"}})->test_connection();
  EXPECT_EQ(gone ? "" : gone.error().detail(), "ONLINE_SOURCE_NOT_FOUND");
}

// A template whose parameter the server ignores answers every search with the whole catalogue: the check asks
// two different words, and the same answer for both says that the template does not search.
TEST(online_opds, a_template_the_server_ignores_is_found_out_by_two_queries) {
  OnlineServer server;
  const std::string whole = atom_page("hit", "");
  // The words are the title of a listed book and a second one that the catalogue does not hold.
  // The first template answers both with the same feed, the second answers the other word with an
  // empty feed.
  server.set_routes({{"/opds/root", route(200, whole)},
                     {"/opds/search?q=hit", route(200, whole)},
                     {"/opds/search?q=qzxvkj7wq", route(200, whole)},
                     {"/opds/real?q=hit", route(200, atom_page("hit", ""))},
                     {"/opds/real?q=qzxvkj7wq", route(200, feed(""))}});
  const std::string root = server.origin() + "/opds/root";
  auto ignored = opds(server, {{"endpoint", root}, {"searchUrl", "/opds/search?q={searchTerms}"}})->test_connection();
  EXPECT_EQ(ignored ? "" : ignored.error().detail(), "ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED");
  // The same catalogue passes once the two answers differ.
  auto real = opds(server, {{"endpoint", root}, {"searchUrl", "/opds/real?q={searchTerms}"}})->test_connection();
  EXPECT_TRUE(real) << real.error().detail();
}

// A source saved without a template takes the one its catalogue names, once the test has seen it search: an
// OPDS 1 feed's OpenSearch description, an OPDS 2 feed's templated link ("{?query}" read as the term).
TEST(online_opds, the_catalogues_own_search_link_becomes_the_template) {
  OnlineServer server;
  const std::string description =
      "<?xml version=\"1.0\"?><OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">"
      "<Url type=\"application/atom+xml;profile=opds-catalog\" template=\"/find?q={searchTerms}&amp;n={count?}\"/>"
      "</OpenSearchDescription>";
  const std::string atom_root =
      feed("<link rel=\"search\" type=\"application/opensearchdescription+xml\" href=\"/osd.xml\"/>"
           "<entry><title>Dune.epub</title><link rel=\"acquisition\" href=\"/f/dune\"/></entry>");
  const std::string json_root =
      R"({"links":[{"rel":"search","href":"/opds2/search{?query}","type":"application/opds+json","templated":true}],)"
      R"("publications":[{"metadata":{"title":"Dune"},"links":[{"rel":"http://opds-spec.org/acquisition","href":"/f/dune.epub","type":"application/epub+zip"}]}]})";
  // Each of the two catalogues needs answers for both words, since a link is taken up only after
  // it has been seen to search. The optional count is filled with nothing, hence the bare "n=" in
  // the Atom addresses.
  server.set_routes({{"/atom", route(200, atom_root)},
                     {"/osd.xml", route(200, description)},
                     {"/find?q=Dune&n=", route(200, atom_page("dune", ""))},
                     {"/find?q=qzxvkj7wq&n=", route(200, feed(""))},
                     {"/opds2", route(200, json_root, {{"Content-Type", "application/opds+json"}})},
                     {"/opds2/search?query=Dune", route(200, json_root)},
                     {"/opds2/search?query=qzxvkj7wq", route(200, R"({"publications":[]})")}});
  auto atom = opds(server, {{"endpoint", server.origin() + "/atom"}});
  ASSERT_TRUE(atom->test_connection());
  // For the Atom feed the address of the description is kept, not the template inside it, so a
  // search reads the description again.
  EXPECT_EQ(atom->found_search_template().value_or(""), server.origin() + "/osd.xml");
  auto json = opds(server, {{"endpoint", server.origin() + "/opds2"}});
  ASSERT_TRUE(json->test_connection());
  // The OPDS 2 link is itself the template. It is kept in absolute form with its expression
  // unfilled.
  EXPECT_EQ(json->found_search_template().value_or(""), server.origin() + "/opds2/search{?query}");

  // Feeds the template back in as a saved setting, to show that the form handed out is one the
  // source accepts.
  auto searching = opds(server, {{"endpoint", server.origin() + "/opds2"}, {"searchUrl", *json->found_search_template()}});
  BrowseRequest request;
  request.query = "Dune";
  auto found = searching->search(request);
  ASSERT_TRUE(found) << found.error().detail();
  EXPECT_EQ(server.hits().back().at("path").as_string(), "/opds2/search?query=Dune");

  // A link that does not search is not taken; a template the user wrote is never replaced.
  server.set_routes({{"/opds2", route(200, json_root, {{"Content-Type", "application/opds+json"}})}});
  auto broken = opds(server, {{"endpoint", server.origin() + "/opds2"}});
  ASSERT_TRUE(broken->test_connection());
  // The search address now answers 404, so the catalogue's link is not taken up, yet the
  // connection test itself passes.
  EXPECT_FALSE(broken->found_search_template());
}

// A template the server ignores answers every word with the whole catalogue. A search never shows that as what it
// found: it takes the catalogue's own search link when that searches (and says so, for the caller to keep), and is
// refused when the catalogue names none; the test of the source gives way to the catalogue's link the same way.
TEST(online_opds, a_template_that_ignores_the_query_gives_way_to_the_catalogues_own_link) {
  OnlineServer server;
  const std::string description =
      "<?xml version=\"1.0\"?><OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">"
      "<Url type=\"application/atom+xml;profile=opds-catalog\" template=\"/find?q={searchTerms}\"/>"
      "</OpenSearchDescription>";
  // Two books make the whole catalogue, so a real hit for one of them, with a total of 1, can be
  // told from the unfiltered list with 2.
  const std::string books = "<entry><title>Dune.epub</title><link rel=\"acquisition\" href=\"/f/dune\"/></entry>"
                            "<entry><title>Emma.epub</title><link rel=\"acquisition\" href=\"/f/emma\"/></entry>";
  const std::string linked = feed("<link rel=\"search\" type=\"application/opensearchdescription+xml\" "
                                  "href=\"/osd.xml\"/>" + books);
  boost::json::object routes{{"/osd.xml", route(200, description)},
                             {"/find?q=Dune", route(200, atom_page("Dune", ""))},
                             {"/find?q=qzxvkj7wq", route(200, feed(""))}};
  // This template's server answers the user's words and the check's own word alike with both
  // books. "nomatch" has no route under /find, so the catalogue's link answers it with 404.
  for (const char* word : {"Dune", "qzxvkj7wq", "nomatch"}) routes[std::string("/all?q=") + word] = route(200, feed(books));
  // Set apart from the rest so that it can be swapped further down for a root without a search
  // link.
  routes["/root"] = route(200, linked);
  server.set_routes(routes);
  const std::string ignored = server.origin() + "/all?q={searchTerms}";

  BrowseRequest request;
  for (const char* word : {"nomatch", "Dune"}) {
    // A new source for each word, so that a template found for the first cannot help the second.
    auto source = opds(server, {{"searchUrl", ignored}});
    request.query = word;
    auto found = source->search(request);
    ASSERT_TRUE(found) << word << ": " << found.error().detail();
    // "Dune" finds its one book. "nomatch" gives an empty result from the 404, and not the two
    // books of the ignored template.
    EXPECT_EQ(found->total, std::string(word) == "Dune" ? 1u : 0u) << word;
    // After the checks the user's own word is asked once more through the catalogue's link, and
    // that answer is the one returned.
    EXPECT_EQ(server.hits().back().at("path").as_string(), std::string("/find?q=") + word);
    EXPECT_EQ(source->found_search_template().value_or(""), server.origin() + "/osd.xml");
    // Together with the found template this tells the caller which saved text gives way to which.
    EXPECT_EQ(source->replaced_search_template().value_or(""), ignored);
  }
  auto tested = opds(server, {{"searchUrl", ignored}});
  ASSERT_TRUE(tested->test_connection());
  EXPECT_EQ(tested->found_search_template().value_or(""), server.origin() + "/osd.xml");
  EXPECT_EQ(tested->replaced_search_template().value_or(""), ignored);

  // A working template is used as it is, one extra question aside.
  auto working = opds(server, {{"searchUrl", server.origin() + "/find?q={searchTerms}"}});
  request.query = "Dune";
  ASSERT_EQ(working->search(request)->total, 1u);
  // Nothing was replaced, so there is nothing for the caller to save.
  EXPECT_FALSE(working->found_search_template());

  // Without a link of the catalogue's own, the search is refused rather than answered with every book.
  routes["/root"] = route(200, feed(books));
  // The routes were handed over earlier, so the changed root takes effect only once they are set
  // again.
  server.set_routes(routes);
  request.query = "nomatch";
  auto refused = opds(server, {{"searchUrl", ignored}})->search(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED");
  auto untested = opds(server, {{"searchUrl", ignored}})->test_connection();
  EXPECT_EQ(untested ? "" : untested.error().detail(), "ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED");
}

TEST(online_opds, acquisition_with_resume_and_drm_refusal) {
  OnlineServer server;
  server.set_routes({{"/f/book", route(206, "tail", {{"ETag", "W/\"1\""}})}});
  auto source = opds(server, {}, boost::json::object{{"username", "only"}});
  RemoteOpenRequest request;
  // The flag and the address are enough to open a book; the name, format and size of a listed
  // record are not needed.
  request.remote = boost::json::object{{"drm", false}, {"href", server.origin() + "/f/book"}};
  request.resume_offset = 1000;
  // A byte above ASCII does not make a validator invalid, and the header is still sent. The line
  // break further down does.
  request.validator = "W/\"1\"\x80";
  std::string body;
  auto content = source->open_remote(request, {{}, [&](std::string_view c) -> LibraryResult<void> {
                                                 body.append(c);
                                                 return {};
                                               }});
  ASSERT_TRUE(content) << content.error().detail();
  EXPECT_EQ(body, "tail");
  // The tag is passed on as received, with its mark for a weak tag and its quotes.
  EXPECT_EQ(content->entity_tag.value_or(""), "W/\"1\"");
  auto hit = server.hits().back();
  EXPECT_EQ(hit.at("Range").as_string(), "bytes=1000-");
  EXPECT_TRUE(hit.contains("If-Range"));
  EXPECT_FALSE(hit.contains("Authorization"));  // a user name without a password is no credential

  // The validator is still set, but from offset 0 there is nothing to resume, so neither header
  // may be sent.
  request.resume_offset = 0;
  ASSERT_TRUE(source->open_remote(request, {}));
  hit = server.hits().back();
  EXPECT_FALSE(hit.contains("Range"));
  EXPECT_FALSE(hit.contains("If-Range"));

  // Taken before the three refusals, so the final count proves that none of them reached the
  // server.
  const auto before = server.hits().size();
  RemoteOpenRequest locked;
  // The address is the one that has just worked, so the flag alone is the reason for the refusal.
  locked.remote = boost::json::object{{"drm", true}, {"href", server.origin() + "/f/book"}};
  EXPECT_EQ(source->open_remote(locked, {}).error().detail(), "ONLINE_SOURCE_DRM_UNSUPPORTED");
  RemoteOpenRequest relative;
  relative.remote = boost::json::object{{"href", "/f/book"}};
  EXPECT_EQ(source->open_remote(relative, {}).error().detail(), "ONLINE_SOURCE_CONTENT_MISMATCH");
  // An offset other than 0 brings the validator back into use, and its line break then has to be
  // refused.
  request.resume_offset = 5;
  request.validator = "a\nb";
  EXPECT_EQ(source->open_remote(request, {}).error().detail(), "ONLINE_IMPORT_RESUME_INVALID");
  EXPECT_EQ(server.hits().size(), before);
}

TEST(online_opds, document_size_cap_and_entry_cap) {
  OnlineServer server;
  const std::string head = "<feed>";
  const std::string tail = "</feed>";
  // Describes a body that the server builds by repetition. The head has 6 bytes and the tail 7, so
  // the blanks number the limit minus 13 plus extra: with 0 the document is exactly as large as
  // allowed, with 1 it is one byte over.
  auto sized = [&](std::size_t extra, bool no_length) {
    boost::json::object r{{"repeat", boost::json::object{{"head", head},
                                                         {"unit", " "},
                                                         {"count", SOURCE_DOCUMENT_MAX_BYTES - head.size() -
                                                                       tail.size() + extra},
                                                         {"tail", tail}}}};
    // Leaves the length unannounced, so the cap has to be noticed while the body is being read and
    // not from a header.
    if (no_length) r["no_length"] = true;
    return r;
  };
  // A listing leaves .cbz entries out, so the limit has to count the entries read and not the
  // records shown.
  std::string entry = "<entry><title>x.cbz</title><link rel=\"acquisition\" href=\"/x\"/></entry>";
  server.set_routes({{"/exact", sized(0, false)},
                     {"/exact-stream", sized(0, true)},
                     {"/over", sized(1, false)},
                     {"/over-stream", sized(1, true)},
                     {"/many", boost::json::object{{"repeat", boost::json::object{{"head", "<feed>"},
                                                                                  {"unit", entry},
                                                                                  {"count", 10001},
                                                                                  {"tail", "</feed>"}}}}}});
  // A document of exactly the allowed size passes, with or without a length. It holds only blanks
  // and so gives an empty listing.
  for (const char* path : {"/exact", "/exact-stream"}) {
    BrowseRequest r;
    r.parent_id = server.origin() + path;
    auto page = opds(server, {})->browse(r);
    EXPECT_TRUE(page) << path << page.error().detail();
  }
  for (const char* path : {"/over", "/over-stream"}) {
    BrowseRequest r;
    r.parent_id = server.origin() + path;
    // Both caps report keys that name WebDAV although the source is OPDS, so a change to those
    // keys reaches this source as well.
    EXPECT_EQ(opds(server, {})->browse(r).error().detail(), "ONLINE_SOURCE_WEBDAV_RESPONSE_TOO_LARGE") << path;
  }
  BrowseRequest many;
  many.parent_id = server.origin() + "/many";
  EXPECT_EQ(opds(server, {})->browse(many).error().detail(), "ONLINE_SOURCE_WEBDAV_ENTRY_LIMIT_EXCEEDED");
}

TEST(online_opds, factory_kinds_and_browse_entry) {
  OnlineServer server;
  server.set_routes({{"/root", route(200, atom_page("root", ""))},
                     {"/s?q=word", route(200, atom_page("found", ""))}});
  OnlineImportSourceRecord record;
  record.config_json = boost::json::serialize(boost::json::object{
      {"endpoint", server.origin() + "/root"}, {"searchUrl", server.origin() + "/s?q={searchTerms}"}});
  record.allow_insecure_http = true;
  // Kinds are matched exactly: lower-case "webdav" is as unknown as an empty text.
  for (const char* kind : {"webdav", "URL", "", "FTP"}) {
    record.source_kind = kind;
    EXPECT_EQ(open_online_source({}, record, std::nullopt).error().detail(), "ONLINE_SOURCE_NOT_FOUND") << kind;
  }
  record.source_kind = "OPDS";
  BrowseRequest request;
  request.query = "  ";
  // This one call opens the source and chooses the operation: a query of blanks lists the root,
  // and " word " is trimmed and searched for.
  EXPECT_EQ(browse_online_source({}, record, std::nullopt, request)->records.at(0).display_name, "root.epub");
  request.query = " word ";
  EXPECT_EQ(browse_online_source({}, record, std::nullopt, request)->records.at(0).display_name, "found.epub");
}

}  // namespace
}  // namespace brelm
