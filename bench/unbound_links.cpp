// Benchmark of the unbound-book linking of a sync pass: a library of 100,000 books, each bound to a cloud publication
// of the signed-in account with its catalogue row, and one book imported while signed out whose file name the cloud
// holds with other content, so it can never link. "full_look" is the whole look at the library and the catalogue in
// a write transaction (what every pass did before, an idle one each minute included); "idle_pass" is a pass's
// linking step when nothing changed since the last one. Both are printed in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "db/library_database.hpp"
#include "sync/sync_hooks.hpp"
#include "sync/unbound_links.hpp"
#include "temp_library.hpp"

namespace {

using namespace brelm;
using bench::check;

constexpr int BOOKS = 100'000;
constexpr const char* ACCOUNT = "acc";
constexpr const char* TIME = "2026-01-01T00:00:00+00:00";

void add_book(WriteTransaction& tx, const std::string& id, const std::string& name_key) {
  check(tx->execute("INSERT INTO asset VALUES (?1, ?2, ?3, 1048576, 'application/epub+zip', 'ready', ?4)",
                    "asset-" + id, "hash-" + id, "library/" + id + "/source.epub", TIME),
        "asset");
  check(tx->execute("INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, "
                    "source_file_name_key, created_at, updated_at) VALUES (?1, 'ebook', 'EPUB', ?2, 'An Author', "
                    "?3, ?4, ?5, ?5)",
                    id, "Title " + id, "asset-" + id, name_key, TIME),
        "publication");
}

void add_cloud(WriteTransaction& tx, const std::string& cloud, const std::string& hash, const std::string& name_key,
               int seq) {
  check(tx->execute("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, "
                    "format, title, content_hash, resource_sync_policy, cloud_file_state, entity_version, server_seq, "
                    "updated_at, source_file_name, source_file_name_key) VALUES (?1, ?2, 'ebook', 'EPUB', 'Title', "
                    "?3, 'BOOK_FILE', 'READY', 1, ?4, ?5, ?6, ?6)",
                    ACCOUNT, cloud, hash, seq, TIME, name_key),
        "catalogue");
}

LibraryResult<void> fill(WriteTransaction& tx) {
  check(tx->execute("INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES (?1, 1, ?2)",
                    ACCOUNT, TIME),
        "account");
  for (int b = 0; b < BOOKS; ++b) {
    const std::string id = "pub-" + std::to_string(b);
    const std::string key = "book " + std::to_string(b) + ".epub";
    add_book(tx, id, key);
    add_cloud(tx, "cloud-" + id, "hash-" + id, key, b + 1);
    check(tx->execute("INSERT INTO reader_publication_binding (account_id, cloud_publication_id, "
                      "local_publication_id, content_hash, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                      ACCOUNT, "cloud-" + id, id, "hash-" + id, TIME),
          "binding");
  }
  // The account was signed out of once, so a full look also asks which books changed meanwhile.
  check(tx->execute("INSERT INTO reader_account_view (owner_key, snapshot_json, updated_at) VALUES (?1, '{}', ?2)",
                    std::string("ACCOUNT:") + ACCOUNT, TIME),
        "account view");
  // The book imported signed out: the cloud holds its file name with another edition.
  add_book(tx, "pub-second-edition", "the book.epub");
  add_cloud(tx, "cloud-first-edition", "hash-first-edition", "the book.epub", BOOKS + 1);
  return {};
}

const bench::TempLibrary& library() {
  static const bench::TempLibrary lib = [] {
    bench::TempLibrary made = bench::make_temp_library("brelm-bench-links");
    auto db = open_connection(made.state);
    check(db, "open");
    check(with_write_transaction(*db, fill), "fill");
    return made;
  }();
  return lib;
}

void full_look(benchmark::State& state) {
  auto db = open_connection(library().state);
  check(db, "open");
  for (auto _ : state)
    check(with_write_transaction(*db, [](WriteTransaction& tx) { return link_unbound_publications(tx, ACCOUNT); }),
          "link");
}

void idle_pass(benchmark::State& state) {
  check(link_unbound_library(library().state, ACCOUNT), "first pass");
  for (auto _ : state) check(link_unbound_library(library().state, ACCOUNT), "pass");
}

}  // namespace

BENCHMARK(full_look)->Name("unbound_links/100k_books/full_look")->Unit(benchmark::kMillisecond);
BENCHMARK(idle_pass)->Name("unbound_links/100k_books/idle_pass")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return brelm::bench::run_on_temp_library(
      argc, argv, "filling " + std::to_string(BOOKS) + " bound books and one that cannot link", library);
}
