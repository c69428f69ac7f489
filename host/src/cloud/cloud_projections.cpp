// The cloud publication list of the library (see cloud_projections.hpp).
#include "cloud/cloud_projections.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "account/account_cache.hpp"
#include "db/source_assets.hpp"
#include "platform/files.hpp"

namespace brelm {

namespace {

// Builds the list of an account's cloud publications from two queries: those bound to a local
// publication, and those ready in the cloud without one. Bound rows are read in full first, then
// completed from disk and by further queries: whether the file is present, how many comic packages
// are, which cover to show. Cloud-only rows need just a cached cover. Both halves are merged and
// sorted by cloud id. The helpers for cover numbers and folders settle where cached covers lie;
// the cover download relies on the same layout, so both must change together.
bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Empty text is refused as well, since it would otherwise pass the loop and give a cover file with
// no number in its name.
bool all_decimal_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One row of the bound query: the entry to return, and beside it the stored paths and the local
// format, which the disk checks need after the query has ended.
struct BoundRow {
  CloudPublicationProjectionDto entry;
  std::optional<std::string> stored_cover;
  std::optional<std::string> managed_path;
  std::string local_format;
};

// Bound entries: the catalogue row where there is one, else the local publication's own facts. The file state is
// the cloud's own. A book file kept as the same book over another edition in the cloud is marked as such, whether
// this device imported it or once downloaded it: offering its upload would silently put this edition back over the
// one another device sent, and the two devices would then take turns replacing each other's file.
constexpr const char* BOUND_SQL = R"sql(
SELECT b.cloud_publication_id, p.id, p.publication_type, COALESCE(c.format, p.format),
       COALESCE(c.title, NULLIF(p.user_title, ''), p.title),
       COALESCE(c.author, NULLIF(p.user_author, ''), p.author, ''),
       c.cover_blob_id, COALESCE(c.size_bytes, a.size_bytes, 0), COALESCE(c.cloud_file_state, 'NONE'),
       COALESCE(c.entity_version, 0), COALESCE(c.server_seq, 0), COALESCE(b.file_resolution, 'LOCAL'),
       r.progression, r.updated_at,
       (SELECT group_concat(s.name, char(31)) FROM publication_shelf ps JOIN shelf s ON s.id = ps.shelf_id
         WHERE ps.publication_id = p.id AND ps.is_deleted = 0 AND s.is_deleted = 0),
       p.cover_relative_path, a.managed_relative_path, p.format,
       COALESCE(c.cloud_file_state = 'READY' AND c.resource_sync_policy = 'BOOK_FILE'
                AND COALESCE(b.file_resolution, 'LOCAL') = 'LOCAL' AND c.content_hash <> a.content_hash, 0)
  FROM reader_publication_binding b
  JOIN publication p ON p.id = b.local_publication_id
  LEFT JOIN asset a ON a.id = p.source_asset_id
  LEFT JOIN reader_cloud_publication_cache c
    ON c.account_id = b.account_id AND c.cloud_publication_id = b.cloud_publication_id
  LEFT JOIN reading_progress r ON r.publication_id = p.id
 WHERE b.account_id = ?1 AND p.publication_type IN ('ebook', 'comic')
)sql";

// Cloud-only entries: ready in the cloud, not trashed, and bound to no local publication. Their shelves are those the
// pulled memberships name and, for a book whose local copy was removed here, those it was on.
constexpr const char* CLOUD_ONLY_SQL = R"sql(
SELECT c.cloud_publication_id, c.publication_type, c.format, c.title, c.author, c.cover_blob_id, c.size_bytes,
       c.cloud_file_state, c.entity_version, c.server_seq, r.progression, r.progress_updated_at,
       (SELECT group_concat(name, char(31)) FROM (SELECT DISTINCT s.name AS name
          FROM (SELECT CASE WHEN json_valid(snapshot_json) THEN snapshot_json END AS snapshot FROM reader_sync_staging
                 WHERE account_id = c.account_id AND entity_type = 'RELATION' AND operation = 'UPSERT') st
          JOIN reader_entity_binding eb ON eb.account_id = c.account_id AND eb.entity_type = 'SHELF'
           AND eb.cloud_entity_id = json_extract(st.snapshot, '$.shelfId')
          JOIN shelf s ON s.id = eb.local_entity_id AND s.is_deleted = 0
         WHERE json_extract(st.snapshot, '$.cloudPublicationId') = c.cloud_publication_id
        -- The shelves of a local copy removed from this device: the account keeps those memberships.
        UNION SELECT s.name FROM reader_deleted_publication_history h, json_each(CASE WHEN
               json_valid(h.shelf_ids_json) THEN h.shelf_ids_json ELSE '[]' END) j
          JOIN shelf s ON s.id = j.value AND s.is_deleted = 0
         WHERE h.account_id = c.account_id AND h.cloud_publication_id = c.cloud_publication_id)),
       c.resource_sync_policy
  FROM reader_cloud_publication_cache c
  LEFT JOIN reader_cloud_reading_projection r
    ON r.account_id = c.account_id AND r.cloud_publication_id = c.cloud_publication_id
 WHERE c.account_id = ?1 AND c.publication_type IN ('ebook', 'comic')
   AND c.resource_sync_policy IN ('BOOK_FILE', 'COMIC_PACKAGES') AND c.cloud_file_state = 'READY'
   AND c.deleted_at IS NULL
   AND NOT EXISTS (SELECT 1 FROM reader_publication_binding b JOIN publication p ON p.id = b.local_publication_id
                    WHERE b.account_id = c.account_id AND b.cloud_publication_id = c.cloud_publication_id)
)sql";

// Turns NaN and the infinities into "no value"; an absent value stays absent.
std::optional<double> finite(std::optional<double> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// A negative size becomes 0, because the bare cast would turn -1 into 18446744073709551615.
std::uint64_t size_of(std::int64_t stored) { return stored < 0 ? 0 : static_cast<std::uint64_t>(stored); }

// Both lists select the catalogue's facts in one order from column `first` on: type, format, title, author, cover
// blob, size, file state, entity version and server sequence.
void read_catalogue_columns(const Row& r, int first, CloudPublicationProjectionDto& e) {
  // The offsets must follow the column order of both SELECTs. With `first` 2 for bound rows the
  // size is column 7 and the server sequence column 10; with `first` 1 for cloud-only rows they
  // are 6 and 9.
  e.publication_type = r.text(first);
  e.format = r.text(first + 1);
  e.title = r.text(first + 2);
  e.author = r.text(first + 3);
  e.cover_blob_id = r.optional_text(first + 4);
  e.size_bytes = size_of(r.integer(first + 5));
  e.cloud_file_state = r.text(first + 6);
  e.entity_version = r.integer(first + 7);
  e.server_seq = r.integer(first + 8);
}

// ... and the reading facts from column `first` on: progression, last read time and the joined shelf names.
void read_reading_columns(const Row& r, int first, CloudPublicationProjectionDto& e) {
  e.progression = finite(r.optional_real(first));
  e.last_read_at = r.optional_text(first + 1);
  // group_concat over no rows yields NULL, which is read as empty text and so gives no shelf
  // names.
  e.shelf_names = split_shelf_names(r.is_null(first + 2) ? std::string_view() : r.text_view(first + 2));
}

// Gives a path only when the blob id is a number and its file is already in the account's cache
// folder; nothing is downloaded here.
std::optional<std::filesystem::path> cached_cover(const std::filesystem::path& data_root, std::string_view account,
                                                  const std::optional<std::string>& blob_id) {
  if (!blob_id) return std::nullopt;
  auto name = cloud_cover_file_name(*blob_id);
  if (!name) return std::nullopt;
  std::error_code ec;
  auto path = cloud_cover_folder(data_root, account) / *name;
  if (std::filesystem::is_regular_file(path, ec)) return path;
  return std::nullopt;
}

}  // namespace

// Takes digits with at most one leading plus: "+007" gives 7, while "", "+", "-1" and "1 " give
// none.
std::optional<std::uint64_t> cloud_cover_blob_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so what can still fail here is the range: 18446744073709551616
  // is one past the largest 64-bit value and gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The name is built from the parsed number, not from the text, so "+007" and "7" both lead to
// "7.jpg".
std::optional<std::string> cloud_cover_file_name(std::string_view cover_blob_id) {
  auto number = cloud_cover_blob_number(cover_blob_id);
  if (!number) return std::nullopt;
  return std::to_string(*number) + ".jpg";
}

std::filesystem::path cloud_cover_folder(const std::filesystem::path& data_root, std::string_view account_id) {
  // The account id is the server's numeric user id; a separator or a dot segment in anything else is replaced so
  // the folder always stays inside "cloud-covers".
  std::string folder;
  // "a/b" becomes "a_b", so the id stays a single path component.
  for (char c : account_id) folder += (c == '/' || c == '\\') ? '_' : c;
  // An empty id would name "cloud-covers" itself, and ".." the data root above it.
  if (folder.empty() || folder == "." || folder == "..") folder = "_";
  return data_root / "cloud-covers" / folder;
}

// The caller passes the connection and the account, so the cover download can use this list for
// its own session. A database error or a failed check of a managed file fails the whole list; a
// missing file or cover only shows in its entry.
LibraryResult<std::vector<CloudPublicationProjectionDto>> list_publication_bindings(
    LibraryDatabase& db, const std::filesystem::path& data_root, std::string_view account_id) {
  // The catalogue is joined loosely, so a bound publication without a catalogue row is still
  // listed, with state "NONE" and version 0. The column numbers below follow the SELECT and must
  // move with it.
  auto bound = db.query_rows(
      BOUND_SQL,
      [](const Row& r) {
        BoundRow row;
        auto& e = row.entry;
        e.cloud_publication_id = r.text(0);
        e.local_publication_id = r.text(1);
        read_catalogue_columns(r, 2, e);
        e.file_resolution = r.text(11);
        read_reading_columns(r, 12, e);
        row.stored_cover = r.optional_text(15);
        row.managed_path = r.optional_text(16);
        // This is the publication's own format, whereas `e.format` prefers the catalogue's. The
        // policy and the file check below go by what this device holds.
        row.local_format = r.text(17);
        e.cloud_edition_differs = r.integer(18) != 0;
        e.resource_sync_policy = row.local_format == "DIR" ? "COMIC_PACKAGES" : "BOOK_FILE";
        return row;
      },
      account_id);
  if (!bound) return bound.error();

  std::vector<CloudPublicationProjectionDto> entries;
  for (auto& row : *bound) {
    auto& e = row.entry;
    // Stays false when no managed path or format is stored, or when the path does not join to the
    // data root.
    bool present = false;
    if (row.managed_path && !row.local_format.empty()) {
      if (auto path = join_data_root(data_root, *row.managed_path)) {
        auto checked = is_managed_file_present(*path, row.local_format);
        if (!checked) return checked.error();
        present = *checked;
      }
    }
    e.local_ready = projection_local_ready(false, e.file_resolution, present);
    // Runs once for each bound entry; a publication without volume rows gets a package count of 0.
    auto volumes = db.query_rows("SELECT relative_path FROM comic_volume WHERE publication_id = ?1",
                                 [](const Row& r) { return r.text(0); }, *e.local_publication_id);
    if (!volumes) return volumes.error();
    e.package_count = volumes->size();
    for (const auto& relative : *volumes) {
      std::error_code ec;
      auto path = join_data_root(data_root, relative);
      // The total counts rows and this one counts paths found on disk, so a comic with 5 volumes
      // of which 3 are here adds 3. A folder counts as well as a file.
      if (path && std::filesystem::exists(*path, ec)) ++e.local_package_count;
    }
    // No blob id is passed, so only the publication's stored cover is tried here. The downloaded
    // one is the fallback on the next line, looked up by its parsed number.
    e.cover_path = projection_cover_path(data_root, row.stored_cover, account_id, std::nullopt);
    if (!e.cover_path) e.cover_path = cached_cover(data_root, account_id, e.cover_blob_id);
    entries.push_back(std::move(e));
  }

  auto cloud_only = db.query_rows(
      CLOUD_ONLY_SQL,
      [](const Row& r) {
        CloudPublicationProjectionDto e;
        e.cloud_publication_id = r.text(0);
        read_catalogue_columns(r, 1, e);
        read_reading_columns(r, 10, e);
        e.resource_sync_policy = r.text(13);
        // With no local publication bound, the entry takes the same value the bound query falls
        // back to when no resolution is stored.
        e.file_resolution = "LOCAL";
        return e;
      },
      account_id);
  if (!cloud_only) return cloud_only.error();
  for (auto& e : *cloud_only) {
    e.cover_path = cached_cover(data_root, account_id, e.cover_blob_id);
    entries.push_back(std::move(e));
  }
  // Ids compare as text, so "10" comes before "9". The stable sort keeps entries with equal ids in
  // the order they were added.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.cloud_publication_id < b.cloud_publication_id;
  });
  return entries;
}

LibraryResult<std::vector<CloudPublicationProjectionDto>> list_cloud_publication_projections(const AppState& state) {
  auto account = load_active_account_id(state);
  if (!account) return account.error();
  // Nobody signed in gives an empty list, not the error that the account gate returns for the same
  // state.
  if (!*account) return std::vector<CloudPublicationProjectionDto>{};
  auto db = open_connection(state);
  if (!db) return db.error();
  return list_publication_bindings(*db, state.data_root, **account);
}

// Prefers the publication's own stored cover and falls back to the cached cloud cover. Either is
// returned only if it is a regular file now, so a stored path whose file is gone moves on to the
// next choice.
std::optional<std::filesystem::path> projection_cover_path(const std::filesystem::path& data_root,
                                                           const std::optional<std::string>& stored_cover_path,
                                                           std::string_view account_id,
                                                           const std::optional<std::string>& cover_blob_id) {
  if (stored_cover_path) {
    // Stored text goes through the data-root join, so a stored path can never point outside the data root.
    if (auto local = join_data_root(data_root, *stored_cover_path); local && regular_file_exists(*local)) return local;
  }
  // Only digits may enter the path built here, so the blob id cannot add a separator or a dot
  // segment to it.
  if (cover_blob_id && all_decimal_digits(*cover_blob_id)) {
    const std::string relative = "cloud-covers/" + std::string(account_id) + "/" + *cover_blob_id + ".jpg";
    if (auto cached = join_data_root(data_root, relative); cached && regular_file_exists(*cached)) return cached;
  }
  return std::nullopt;
}

bool projection_local_ready(bool cloud_only, std::string_view file_resolution, bool managed_file_present) {
  // "CLOUD_PENDING" outweighs the disk: such an entry is not ready even when a managed file is
  // present.
  if (cloud_only || file_resolution == "CLOUD_PENDING") return false;
  return managed_file_present;
}

// Cuts at the character 31 that both queries put between names, so names may hold commas or
// spaces. Empty pieces are dropped.
std::vector<std::string> split_shelf_names(std::string_view joined) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= joined.size()) {
    // `find` gives npos when no separator is left, and the minimum turns that into the end of the
    // text. For "ab", separator, "c" (size 4) the pieces end at 2 and 4; `start` then becomes 5
    // and the loop stops.
    const std::size_t end = std::min(joined.find('\x1F', start), joined.size());
    if (end > start) names.emplace_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace brelm
