// One publication row as both library reads see it: the publication's own columns (shared SQL text), what is joined
// to it (its stored file and reading position), and the mapping into `PublicationSummary`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/library_records.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The publication's own columns, in the order of `PublicationColumn`.
#define BRELM_PUBLICATION_COLUMNS                                                                      \
  "p.id, p.publication_type, p.format, COALESCE(NULLIF(p.user_title, ''), p.title), "                 \
  "COALESCE(NULLIF(p.user_author, ''), p.author), p.cover_relative_path, p.page_count, p.created_at, " \
  "p.cover_source, p.source_file_name, p.source_asset_id"
enum PublicationColumn { ID, KIND, FORMAT, TITLE, AUTHOR, COVER, PAGES, CREATED, COVER_SOURCE, FILE_NAME, SOURCE_ASSET };

// When a publication was last read, over `rp` (its position, if any) and `p` (its row): the later of the position's
// time and the time it was last opened in the reader, NULL when it has neither.
#define BRELM_READ_TIME                                                                    \
  "CASE WHEN rp.updated_at IS NULL THEN p.last_opened_at WHEN p.last_opened_at IS NULL THEN rp.updated_at " \
  "ELSE MAX(rp.updated_at, p.last_opened_at) END"

// A membership that counts: not deleted, on a shelf that is not deleted. Written as a list of live shelves so that
// the whole-library read scans the memberships once instead of looking each one up from its shelf.
#define BRELM_LIVE_MEMBERSHIP "ps.is_deleted = 0 AND ps.shelf_id IN (SELECT id FROM shelf WHERE is_deleted = 0)"

// What the publication row itself does not hold: its stored file's relative path and its reading position.
struct JoinedColumns {
  std::string_view managed_relative_path;
  std::optional<double> progression;
  std::optional<std::string> read_at;
  bool file_unavailable = false;  // the stored file's asset is 'unavailable'
};

// Fills `out` from a row of BRELM_PUBLICATION_COLUMNS, reusing its text buffers (the whole-library read maps every
// row into one record). Rows come from a plain SELECT, so a value of the wrong kind cannot fail the statement
// itself: the first one is noted in `fault` and the read then fails as a whole instead of handing out a record with
// made-up fields. A stored path that would leave the data root is never handed out: the cover reads as absent, the
// source as empty. `shelf_ids` is left as it is.
void fill_publication_summary(const Row& r, JoinedColumns joined, const std::string& data_root, PublicationSummary& out,
                              std::optional<std::string>& fault);

// The file name shown for a publication without a stored one: the trimmed title (trailing dots and blanks removed)
// plus the format's extension (none for "DIR" and unknown formats).
std::string fallback_source_file_name(std::string_view title, std::string_view format);

}  // namespace brelm
