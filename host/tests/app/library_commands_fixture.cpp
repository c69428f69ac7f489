// The library window command fixture (see library_commands_fixture.hpp).
#include "app/library_commands_fixture.hpp"

#include <boost/json.hpp>

#include <chrono>

#include "commands/library_commands.hpp"
#include "commands/library_folder_commands.hpp"
#include "commands/preference_commands.hpp"
#include "commands/publication_commands.hpp"
#include "commands/shelf_commands.hpp"
#include "db/migrate_database.hpp"
#include "platform/crypto.hpp"

namespace brelm::test {
namespace {

// Builds a dispatcher that knows only the library window's commands, so a test can call them
// against a freshly migrated database in a temporary directory. The folder opener is replaced by a
// recorder, so no file manager is started. The row helpers write with their own SQL and bypass the
// commands, which lets a test prepare a state and then inspect what a command stored. Events add
// up over the whole test, while a wake-up is taken by the check that sees it.
CommandRegistry library_registry(std::vector<std::filesystem::path>* opened) {
  CommandRegistry r;
  add_library_commands(r);
  add_library_folder_commands(r, [opened](const std::filesystem::path& folder) -> LibraryResult<void> {
    opened->push_back(folder);
    return {};
  });
  add_preference_commands(r);
  add_publication_commands(r);
  add_shelf_commands(r);
  return r;
}

}  // namespace

std::string quoted(const std::string& text) { return boost::json::serialize(boost::json::string(text)); }

// Members are built in the order the struct declares them: the directory before the state that
// lives in it, and the opened-folder list before the registry, whose opener keeps a pointer to it.
LibraryCommands::LibraryCommands()
    : state(create_app_state(dir.path() / "Brelm-Reader")), h(library_registry(&opened_folders)),
      worker(*new_reader_api_client()) {
  EXPECT_TRUE(migrate_database(state));
  h.dispatcher.managed().manage_state(state);
  h.dispatcher.managed().manage_worker(worker);
}

// A failed assertion ends this helper but not the test that called it, so the later steps of the
// test still run.
void LibraryCommands::exec(const std::string& sql) {
  auto db = LibraryDatabase::open(state.database_path);
  ASSERT_TRUE(db);
  auto done = db->execute(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().detail();
}

// Returns -1 when the query fails, a value no COUNT can give, so a failure is not mistaken for an
// empty table.
std::int64_t LibraryCommands::count(const std::string& sql) {
  auto db = LibraryDatabase::open(state.database_path);
  EXPECT_TRUE(db);
  auto n = db->query_row(sql, [](const Row& r) { return r.integer(0); });
  EXPECT_TRUE(n) << sql;
  return n ? *n : -1;
}

// A stored NULL comes back as "<null>", which keeps it apart from a stored empty string.
std::string LibraryCommands::text(const std::string& sql) {
  auto db = LibraryDatabase::open(state.database_path);
  EXPECT_TRUE(db);
  auto t = db->query_row(sql, [](const Row& r) { return r.is_null(0) ? std::string("<null>") : r.text(0); });
  EXPECT_TRUE(t) << sql;
  return t ? *t : "";
}

void LibraryCommands::add_book(const BookRow& row) {
  // Without a folder the id is used, so a book "kept" gets asset-kept at library/kept/source.epub.
  // Two books that name the folder "shared" arrive at the same asset id, and OR IGNORE then keeps
  // the row of the first.
  const std::string folder = row.folder.value_or(row.id);
  const std::string asset_id = "asset-" + folder;
  const std::string relative = "library/" + folder + "/source.epub";
  auto db = LibraryDatabase::open(state.database_path);
  ASSERT_TRUE(db);
  auto asset = db->execute(
      "INSERT OR IGNORE INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, state, "
      "created_at) VALUES (?1, ?2, ?3, 10, 'application/epub+zip', 'ready', '2026-01-01T00:00:00+00:00')",
      asset_id, sha256_hex(folder), relative);
  ASSERT_TRUE(asset) << asset.error().detail();
  auto publication = db->execute(
      "INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, cover_source, "
      "created_at, updated_at) VALUES (?1, ?2, 'EPUB', ?3, 'Author', ?4, 'EMBEDDED', "
      "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
      row.id, row.publication_type, row.title, asset_id);
  ASSERT_TRUE(publication) << publication.error().detail();
  // Ten characters, to agree with the size_bytes of 10 in the asset row.
  if (row.write_file) write_file(state.data_root / relative, "0123456789");
}

void LibraryCommands::add_shelf(const std::string& id, const std::string& publication_type, bool deleted) {
  auto db = LibraryDatabase::open(state.database_path);
  ASSERT_TRUE(db);
  auto done = db->execute(
      "INSERT INTO shelf (id, name, publication_type, created_at, updated_at, is_deleted) "
      "VALUES (?1, ?1, ?2, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', ?3)",
      id, publication_type, deleted);
  ASSERT_TRUE(done) << done.error().detail();
}

void LibraryCommands::add_membership(const std::string& publication_id, const std::string& shelf_id,
                                     const std::string& created_at) {
  auto db = LibraryDatabase::open(state.database_path);
  ASSERT_TRUE(db);
  auto done = db->execute(
      "INSERT INTO publication_shelf (publication_id, shelf_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
      publication_id, shelf_id, created_at);
  ASSERT_TRUE(done) << done.error().detail();
}

std::string LibraryCommands::answer(const std::string& name, const std::string& args) {
  auto reply = h.call(name, args);
  if (!reply) return "<not handled>";
  return (reply->ok ? "ok " : "error ") + reply->body;
}

// Reads the whole event log each time and takes nothing from it, so a later call repeats the
// earlier payloads. They are JSON, so the id gone appears with its quotes.
std::vector<std::string> LibraryCommands::invalidated() {
  std::vector<std::string> out;
  for (const auto& [event, payload] : h.events.events())
    if (event == "reader-publication-invalidated") out.push_back(payload);
  return out;
}

// A zero timeout makes this a poll: it reports a pending wake-up and does not wait for one.
bool LibraryCommands::woken() { return worker.wake->wait_for(std::chrono::milliseconds(0)); }

}  // namespace brelm::test
