// The write that registers a new publication from an import: its asset, publication row, comic volumes and local
// ownership in one transaction, with the sync hook that links it to the signed-in account's cloud copy. The file
// is already in the managed library; nothing on disk is touched here.
#pragma once

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/library_database.hpp"
#include "db/new_publication.hpp"

namespace brelm {

// Stores the publication and returns its library record, read back after the commit. Any failure (a file-name key
// that another publication holds, among others) rolls everything back, the asset row included.
LibraryResult<PublicationSummary> insert_imported_publication(const AppState& state, const NewPublication& publication);

// The same rows on the caller's transaction, so that an import commits its publication together with whatever else
// it changes (a restored history); nothing is committed or read back here.
LibraryResult<void> insert_imported_publication_in(WriteTransaction& tx, const NewPublication& publication);

}  // namespace brelm
