// The numbered schema steps of "reader.sqlite3": the base script that runs on every start and one entry per schema
// version 2..29. A step is fixed SQL text, or a procedure for the steps that decide on what the file already holds.
// The runner (schema_migration.cpp) wraps each step in its own write transaction and assigns the version there, so
// none of the texts below begins, commits or sets user_version.
#pragma once

#include <string_view>
#include <vector>

#include "core/library_error.hpp"

namespace brelm {

class LibraryDatabase;

inline constexpr int LATEST_SCHEMA_VERSION = 29;
// The version the online-import identity repair brings the file to; it is a data step run from the start-up
// sequence, not from the schema runner.
inline constexpr int IDENTITY_REPAIR_VERSION = 28;

struct SchemaStep {
  int version;
  std::string_view script;                              // used when `procedure` is null
  LibraryResult<void> (*procedure)(LibraryDatabase&) = nullptr;  // runs inside the step's transaction
};

// "CREATE ... IF NOT EXISTS" of the first tables; changes nothing on a file that has them.
extern const std::string_view BASE_SCHEMA_SCRIPT;

// Every numbered step but 28, in ascending order.
const std::vector<SchemaStep>& schema_steps();

// Pieces of the table, one per source file so that none grows too long.
void append_library_steps(std::vector<SchemaStep>& steps);    // 2..8
void append_account_steps(std::vector<SchemaStep>& steps);    // 9..17
void append_catalogue_steps(std::vector<SchemaStep>& steps);  // 18..23
void append_file_name_steps(std::vector<SchemaStep>& steps);  // 24..27, 29

// The step-24 probe: 1 when publication.source_file_name, reader_cloud_publication_cache.reading_history_reset_token
// and reader_publication_binding.file_resolution all exist, else 0.
LibraryResult<bool> probe_v24_columns(LibraryDatabase& db);

}  // namespace brelm
