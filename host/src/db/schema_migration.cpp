// The gate loop and the one-transaction-per-step rule of the schema runner (see schema_migration.hpp).
#include "db/schema_migration.hpp"

namespace brelm {

// The table is built once, on the first call, and shared afterwards. upgrade_schema walks it as it
// stands without sorting, so the four appends must stay in ascending version order.
const std::vector<SchemaStep>& schema_steps() {
  static const std::vector<SchemaStep> steps = [] {
    std::vector<SchemaStep> all;
    append_library_steps(all);
    append_account_steps(all);
    append_catalogue_steps(all);
    append_file_name_steps(all);
    return all;
  }();
  return steps;
}

// foreign_keys belongs to the connection and is not kept in the file, so each connection that
// relies on cascades needs it set again.
LibraryResult<void> apply_base_schema(LibraryDatabase& db) {
  // The pragma cannot change inside a transaction, so it comes first; the creations then commit together.
  if (auto on = db.execute_batch("PRAGMA foreign_keys = ON"); !on) return on.error();
  return with_write_transaction(db, [](WriteTransaction& tx) { return tx->execute_batch(BASE_SCHEMA_SCRIPT); });
}

LibraryResult<bool> user_version_at_least(LibraryDatabase& db, std::int64_t version) {
  auto stored = db.user_version();
  if (!stored) return stored.error();
  return *stored >= version;
}

// Returns an error on a file below version 11, the step that creates the marker table; an unknown
// key gives false.
LibraryResult<bool> is_migration_marked(LibraryDatabase& db, std::string_view marker_key) {
  return db.query_row("SELECT EXISTS(SELECT 1 FROM reader_migration_marker WHERE marker_key = ?1)",
                      [](const Row& row) { return row.integer(0) != 0; }, marker_key);
}

namespace {

LibraryResult<void> run_schema_step(LibraryDatabase& db, const SchemaStep& step, const MigrationFaults* faults) {
  return with_write_transaction(db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // A step with a procedure ignores its script.
    LibraryResult<void> applied = step.procedure ? step.procedure(tx.connection()) : tx->execute_batch(step.script);
    if (!applied) return applied.error();
    if (auto numbered = tx->set_user_version(step.version); !numbered) return numbered.error();
    // A hook struct may come with an empty function, so both the pointer and the function are
    // tested.
    if (faults && faults->before_commit) return faults->before_commit(step.version);
    return {};
  });
}

}  // namespace

LibraryResult<void> upgrade_schema(LibraryDatabase& db, int first, int last, const MigrationFaults* faults) {
  for (const SchemaStep& step : schema_steps()) {
    // A last below first runs nothing: 2..1 skips every step.
    if (step.version < first || step.version > last) continue;
    auto done = user_version_at_least(db, step.version);
    if (!done) return done.error();
    if (*done) continue;
    if (auto ran = run_schema_step(db, step, faults); !ran) return ran.error();
  }
  return {};
}

}  // namespace brelm
