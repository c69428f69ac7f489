// The schema runner: brings "reader.sqlite3" from the version stored in "PRAGMA user_version" up to a target, one
// numbered step at a time. Also the marker test of the one-off data migrations.
//
// Design:
//  1. The stored version is the number of the last step that completed; step N runs only while it reads below N,
//     read afresh before every step, so a run resumes at the first step not yet done and never goes backwards.
//  2. Every step, its data moves and the assignment of its number run in one "BEGIN IMMEDIATE" transaction: a step
//     that fails or is killed part-way leaves nothing of itself and the previous number, and runs whole next time.
//  3. The base script runs on every start and only creates what is missing.
#pragma once

#include <functional>
#include <string_view>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/schema_steps.hpp"

namespace brelm {

// Markers of the one-off data migrations.
inline constexpr const char* LOCATOR_MIGRATION_MARKER = "locator-v1";
inline constexpr const char* LEGACY_ACTIVITY_MIGRATION_MARKER = "legacy-activity-components-v1";

// Test hook: called inside each step's transaction after the step's SQL and its version assignment, before COMMIT.
// An error it returns fails the step as a failing statement would.
struct MigrationFaults {
  std::function<LibraryResult<void>(int version)> before_commit;
};

LibraryResult<void> apply_base_schema(LibraryDatabase& db);
// The step gate: true when the stored version is at least `version`.
LibraryResult<bool> user_version_at_least(LibraryDatabase& db, std::int64_t version);
LibraryResult<bool> is_migration_marked(LibraryDatabase& db, std::string_view marker_key);

// Runs every step numbered first..last (step 28 is not among them) whose gate is still open.
LibraryResult<void> upgrade_schema(LibraryDatabase& db, int first, int last, const MigrationFaults* faults = nullptr);

namespace detail {
// The start-up sequence behind `migrate_database`, with an optional fault hook for tests.
LibraryResult<void> run_database_migration(const struct AppState& state, const MigrationFaults* faults);
}  // namespace detail

}  // namespace brelm
