// Test-build entries of the schema runner (see schema_migration_test_seams.hpp).
#include "db/schema_migration_test_seams.hpp"

#include "core/app_state.hpp"

namespace brelm {

LibraryResult<void> migrate_schema_up_to(const std::filesystem::path& database, int version,
                                         const MigrationFaults& faults) {
  auto db = LibraryDatabase::open(database);
  if (!db) return db.error();
  // SQLite cannot switch to WAL inside a transaction, so this precedes the steps.
  if (auto wal = db->set_pragma("journal_mode", "WAL"); !wal) return wal.error();
  if (auto base = apply_base_schema(*db); !base) return base.error();
  // The cap keeps this run below the repair: version 20 runs 2..20, version 29 runs 2..27, version
  // 1 runs none.
  if (auto early = upgrade_schema(*db, 2, std::min(version, IDENTITY_REPAIR_VERSION - 1), &faults); !early) {
    return early.error();
  }
  if (version < IDENTITY_REPAIR_VERSION) return {};
  auto at = user_version_at_least(*db, IDENTITY_REPAIR_VERSION);
  if (!at) return at.error();
  // Assigned only when lower, so a file already at 29 is not set back to 28.
  if (!*at) {
    if (auto repaired = db->set_user_version(IDENTITY_REPAIR_VERSION); !repaired) return repaired.error();
  }
  // For version 28 the range is 29..28, which is empty.
  return upgrade_schema(*db, IDENTITY_REPAIR_VERSION + 1, version, &faults);
}

LibraryResult<void> migrate_database_with_faults(const AppState& state, const MigrationFaults& faults) {
  return detail::run_database_migration(state, &faults);
}

}  // namespace brelm
