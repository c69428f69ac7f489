// The start-up sequence of the library database, in the order later work depends on (see migrate_database.hpp).
//
// Order and why:
//  1. Folders first: the database file lives in the data root, and imports and note images need their folders.
//  2. Schema steps 2..27 on the first connection, which is closed before any callee opens its own.
//  3. The sync client row, then the one-off data migrations, which read it and the full schema.
//  4. Step 29 and the two settings on a second connection.
//  5. The note-image work last; its sweep may fail without failing the start.
//  6. Right after the settings, one connection is kept open for the life of the state (hold_database_open).
#include "db/migrate_database.hpp"

#include <filesystem>
#include <system_error>

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "db/app_settings.hpp"
#include "db/identity_repair.hpp"
#include "db/legacy_activity_migration.hpp"
#include "db/locator_migration.hpp"
#include "db/schema_migration.hpp"
#include "db/sync_client_state.hpp"

namespace brelm {

namespace {

LibraryResult<void> create_folders(const AppState& state) {
  for (const auto& folder : {state.data_root, state.data_root / "library", note_images_dir(state)}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return LibraryError::io(ec);
  }
  return {};
}

LibraryResult<void> upgrade_to_data_migrations(const AppState& state, const MigrationFaults* faults) {
  auto db = open_connection(state);
  if (!db) return db.error();
  if (auto wal = db->set_pragma("journal_mode", "WAL"); !wal) return wal.error();
  if (auto base = apply_base_schema(*db); !base) return base.error();
  return upgrade_schema(*db, 2, IDENTITY_REPAIR_VERSION - 1, faults);
}  // the first connection closes here

LibraryResult<void> finish_schema_and_load_settings(const AppState& state, const MigrationFaults* faults) {
  auto db = open_connection(state);
  if (!db) return db.error();
  if (auto last = upgrade_schema(*db, IDENTITY_REPAIR_VERSION + 1, LATEST_SCHEMA_VERSION, faults); !last) {
    return last.error();
  }
  auto close_to_tray = load_close_to_tray(*db);
  if (!close_to_tray) return close_to_tray.error();
  state.close_to_tray->store(*close_to_tray);
  auto limit_mb = load_content_cache_limit(*db);
  if (!limit_mb) return limit_mb.error();
  state.content_cache_limit_bytes->store(*limit_mb * BYTES_PER_MB);
  return {};
}  // the second connection closes here

}  // namespace

namespace detail {

LibraryResult<void> run_database_migration(const AppState& state, const MigrationFaults* faults) {
  if (auto folders = create_folders(state); !folders) return folders.error();
  if (auto schema = upgrade_to_data_migrations(state, faults); !schema) return schema.error();
  if (auto client = ensure_sync_client(state); !client) return client.error();

  // One-off data migrations, each on its own connection and guarded by its marker or by the stored version. Their
  // modules call in here as they land, in this order:
  //   normalize_stored_locators(state)            -- marker "locator-v1"
  if (auto locators = normalize_stored_locators(state); !locators) return locators.error();
  //   migrate_legacy_activity_components(state)   -- marker "legacy-activity-components-v1"
  if (auto legacy = migrate_legacy_activity_components(state); !legacy) return legacy.error();
  //   repair_online_import_identity(state)        -- schema version 28, no schema change
  if (auto repair = repair_online_import_identity(state); !repair) return repair.error();

  if (auto rest = finish_schema_and_load_settings(state, faults); !rest) return rest.error();
  if (auto held = hold_database_open(state); !held) return held.error();

  // Note images, once their module lands:
  //   refresh_page_note_images(state, all publications, force false, strict false)  -- its error fails the start
  //   remove_unreferenced_note_images(state)                                       -- outcome discarded
  return {};
}

}  // namespace detail

// Every operation opens a connection of its own and closes it when done. In WAL mode the connection that closes
// last checkpoints the log into the database file and deletes it, holding the file's exclusive lock while it
// writes and flushes both to disk; a connection that opens meanwhile (the reader's content command, as the open's
// reading session is written) waits on that lock in the busy handler, for as long as the disk takes to flush. With
// one connection always open no other one closes last: the log is checkpointed by SQLite's own automatic
// checkpoint as it grows, which holds no reader back, and by the held connection when the state goes at exit (a
// process ended without its exit leaves the log beside the file, committed and flushed, for the next open to replay).
// It reads once, so that it has joined the log and holds the shared lock that tells the others it is there.
LibraryResult<void> hold_database_open(const AppState& state) {
  if (!state.database_hold) return {};  // a state not made by create_app_state has nowhere to keep it
  auto db = open_connection(state);
  if (!db) return db.error();
  auto read = db->query_row("SELECT count(*) FROM sqlite_master", [](const Row& r) { return r.integer(0); });
  if (!read) return read.error();
  *state.database_hold = std::make_shared<LibraryDatabase>(std::move(*db));
  return {};
}

LibraryResult<void> migrate_database(const AppState& state) { return detail::run_database_migration(state, nullptr); }

}  // namespace brelm
