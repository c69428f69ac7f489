// Benchmark of an account switch: a library of 10,000 publications and 50,000 notes (with progress, statistics,
// daily activity, components, epochs and 10,000 attachment bindings) filled with plain SQL inserts, then switched
// back and forth between two accounts that both have a saved view. Each iteration is one whole login transaction
// (save the outgoing view, restore the incoming one, mark the account active) and prints the snapshot size.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "db/account_views.hpp"
#include "db/library_database.hpp"
#include "temp_library.hpp"

namespace {

using namespace brelm;
using bench::check;

// The name in the BENCHMARK line states 10k and 50k as fixed text, while the message in main is
// computed from these constants, so a new value here must also be carried into that name.
constexpr int PUBLICATIONS = 10'000;
constexpr int NOTES_PER_PUBLICATION = 5;
// Has its full effect only up to NOTES_PER_PUBLICATION: with 1, just the note with n = 0 gets a
// binding, which makes 10,000 bindings for 50,000 notes.
constexpr int BOUND_NOTES_PER_PUBLICATION = 1;

// library() hands this straight to with_write_transaction, so the rows go in under one
// transaction. A failed insert is handled by check, with a short label for the kind of row, and
// not through the return value. The asset goes in before the publication that names it in
// source_asset_id, and the publication before the rows that carry its id.
LibraryResult<void> fill(WriteTransaction& tx) {
  const std::string sha(64, 'c');
  for (int p = 0; p < PUBLICATIONS; ++p) {
    const std::string id = "pub-" + std::to_string(p);
    // Without a column list the values follow the table's column order, so a schema change to
    // asset must be matched here. Publication 7 gets asset-pub-7 and the path
    // library/hash-pub-7/source.epub; only the row is made, no file is written.
    check(tx->execute("INSERT INTO asset VALUES (?1, ?2, ?3, 1048576, 'application/epub+zip', 'ready', "
                      "'2026-01-01T00:00:00+00:00')",
                      "asset-" + id, "hash-" + id, "library/hash-" + id + "/source.epub"),
          "asset");
    check(tx->execute("INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, "
                      "created_at, updated_at) VALUES (?1, 'ebook', 'EPUB', ?2, 'An Author', ?3, "
                      "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                      id, "A Title of Publication " + std::to_string(p), "asset-" + id),
          "publication");
    check(tx->execute("INSERT INTO reading_progress VALUES (?1, 'device-1', "
                      "'{\"cfi\":\"epubcfi(/6/14!/4/2/1:0)\",\"revision\":1}', 0.42, 3, "
                      "'2026-02-01T00:00:00+00:00')",
                      id),
          "progress");
    // The figures 3600 and 12 recur in the day and component rows below; change them together to
    // keep the tables in agreement.
    check(tx->execute("INSERT INTO reading_statistic (publication_id, publication_type, format, title, author, "
                      "total_seconds, session_count, first_read_at, last_read_at) VALUES (?1, 'ebook', 'EPUB', "
                      "'A Title', 'An Author', 3600, 12, '2026-01-02T00:00:00+00:00', '2026-02-01T00:00:00+00:00')",
                      id),
          "statistic");
    check(tx->execute("INSERT INTO reading_activity_day VALUES (?1, '2026-02-01', 3600, 12)", id), "day");
    check(tx->execute("INSERT INTO reader_activity_local_component VALUES (?1, 'device-1', '2026-02-01', 0, 3600, "
                      "12, '2026-02-01T00:00:00+00:00', '2026-02-01T01:00:00+00:00', '2026-02-01T01:00:00+00:00')",
                      id),
          "component");
    check(tx->execute("INSERT INTO reader_statistic_epoch VALUES (?1, 0, '2026-02-01T00:00:00+00:00')", id), "epoch");
    for (int n = 0; n < NOTES_PER_PUBLICATION; ++n) {
      const std::string note = "note-" + std::to_string(p) + "-" + std::to_string(n);
      check(tx->execute("INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, "
                        "publication_author, annotation_kind, target_kind, locator_json, quote_text, note_text, "
                        "color, created_at, updated_at, tags_json) VALUES (?1, ?2, 'ebook', 'EPUB', 'A Title', "
                        "'An Author', 'note', 'text', '{\"cfi\":\"epubcfi(/6/14!/4/2/1:0,/1:40)\"}', "
                        "'a quoted sentence of the book that the reader marked', 'a note of a few words', "
                        "'yellow', '2026-02-01T00:00:00+00:00', '2026-02-01T00:00:00+00:00', '[\"tag\"]')",
                        note, id),
            "note");
      if (n < BOUND_NOTES_PER_PUBLICATION) {
        // The bindings all belong to acc-a, so acc-b gets none from the fill and the two accounts
        // do not start out alike.
        check(tx->execute("INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, "
                          "attachment_blob_id, content_sha256, updated_at) VALUES ('acc-a', ?1, 7, ?2, "
                          "'2026-02-01T00:00:00+00:00')",
                          note, sha),
              "binding");
      }
    }
  }
  return {};
}

LibraryResult<void> switch_to(LibraryDatabase& db, const std::string& account) {
  return with_write_transaction(db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // This must come before the is_active updates: here the table still marks the outgoing account
    // as active, and after the next statement nothing would show which account is being left.
    if (auto done = build_account_view(tx, account); !done) return done.error();
    // Clearing the old mark before setting the new one leaves a single active row, even when the
    // account was already active. On the first login no row matches, which is not an error.
    if (auto done = tx->execute("UPDATE reader_account_cache SET is_active = 0 WHERE is_active = 1"); !done) {
      return done.error();
    }
    // A first login inserts the row. A later one conflicts on account_id and changes only
    // is_active, so refreshed_at keeps its value.
    auto done = tx->execute("INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES "
                            "(?1, 1, '2026-02-01T00:00:00+00:00') ON CONFLICT(account_id) DO UPDATE SET "
                            "is_active = 1",
                            account);
    if (!done) return done.error();
    return {};
  });
}

// The connection is optional because it can be opened only once the temporary library exists. As a
// member of the derived struct it is destroyed before the TempLibrary base.
struct Library : bench::TempLibrary {
  std::optional<LibraryDatabase> db;
};

// The static local runs the costly setup on the first call only; later callers share the same
// library and its open connection.
Library& library() {
  static Library lib = [] {
    Library made{bench::make_temp_library("brelm-bench-account"), {}};
    auto db = open_connection(made.state);
    check(db, "open");
    made.db.emplace(std::move(*db));
    check(with_write_transaction(*made.db, fill), "fill");
    // Both accounts get a saved view, so every measured switch saves one and restores the other.
    check(switch_to(*made.db, "acc-a"), "login a");
    check(switch_to(*made.db, "acc-b"), "login b");
    return made;
  }();
  return lib;
}

void bench_switch(benchmark::State& state) {
  Library& lib = library();
  bool to_a = true;
  for (auto _ : state) {
    check(switch_to(*lib.db, to_a ? "acc-a" : "acc-b"), "switch");
    // Flipping the target makes consecutive logins within a run go to different accounts.
    to_a = !to_a;
  }
  // Runs after the loop, so it is not timed. The largest saved view of any account is reported, in
  // units of a million: 12,500,000 shows as 12.5.
  auto bytes = lib.db->query_row("SELECT max(length(snapshot_json)) FROM reader_account_view",
                                 [](const Row& r) { return r.integer(0); });
  check(bytes, "size");
  state.counters["snapshot_MB"] = static_cast<double>(*bytes) / 1e6;
}

}  // namespace

BENCHMARK(bench_switch)->Name("account_switch/10k_publications_50k_notes")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return brelm::bench::run_on_temp_library(argc, argv,
                                           "filling " + std::to_string(PUBLICATIONS) + " publications and " +
                                               std::to_string(PUBLICATIONS * NOTES_PER_PUBLICATION) + " notes",
                                           library);
}
