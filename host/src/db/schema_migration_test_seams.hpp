// Test-build entries of the schema runner: build a database at an older version from the same steps the start-up
// runs, and run the start-up sequence with a fault hook. Only the test build carries them.
#pragma once

#include <filesystem>

#include "db/schema_migration.hpp"

namespace brelm {

struct AppState;

// Base script, then every step up to `version` (1 = base only). Step 28, the identity repair, is a bare assignment
// here: fixtures at 28 or later stand for files whose repair found nothing to do.
LibraryResult<void> migrate_schema_up_to(const std::filesystem::path& database, int version,
                                         const MigrationFaults& faults = {});

LibraryResult<void> migrate_database_with_faults(const AppState& state, const MigrationFaults& faults);

}  // namespace brelm
