// Records of the online-import commands: the browse request and page, remote entries and the `RemoteRef` texts
// that name them, configured sources with their capabilities, import tasks (also the payload of
// "online-import-task-changed"), and the save and start arguments; with the rules that cut a listing into pages
// and derive the fields the host computes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/json/record_io.hpp"

namespace brelm {

inline constexpr std::string_view ONLINE_SOURCE_CONFIG_INVALID = "ONLINE_SOURCE_CONFIG_INVALID";
inline constexpr std::string_view ONLINE_SOURCE_TARGET_UNSUPPORTED = "ONLINE_SOURCE_TARGET_UNSUPPORTED";
inline constexpr std::string_view ONLINE_SOURCE_CONTENT_MISMATCH = "ONLINE_SOURCE_CONTENT_MISMATCH";

// Argument "request" of "browse_online_import_source".
struct BrowseRequest {
  std::string source_id;
  std::optional<std::string> parent_id;  // `remoteId` of a directory entry; none lists the root
  std::optional<std::string> query;      // searched instead of listed when not empty after trimming
  std::uint32_t page_num = 1;            // from 1
  std::uint32_t page_size = 50;
};

// The largest browse page a request may ask for and a listing is cut into.
inline constexpr std::uint32_t MAX_BROWSE_PAGE_SIZE = 10000;

// The command's range checks before it opens the source: page number at least 1, page size 1..10000, a query of
// at most 200 Unicode scalar values. The error key, or none.
std::optional<std::string> check_browse_request(const BrowseRequest& request);

// One entry of a listing.
struct OnlineRemoteItem {
  std::string remote_id;  // a RemoteRef text, or for an OPDS navigation entry the linked feed's absolute URL
  std::string display_name;
  std::string item_kind;              // "directory" or "file"
  std::optional<std::string> format;  // book format code of a file
  std::optional<std::uint64_t> size_bytes;
};

// Answer of "browse_online_import_source".
struct OnlineBrowsePage {
  std::vector<OnlineRemoteItem> records;
  std::uint64_t total = 0;  // entries of the whole listing after filtering
  std::uint32_t page_num = 1;
  std::uint32_t page_size = 50;
  std::optional<std::string> next_cursor;  // always none: listings are complete and cut here
  bool truncated = false;  // the source had more than one listing may read: these are the entries read first
};

// WebDAV and S3 listings, S3 search results and OneDrive folder listings are sorted; OneDrive search results and
// OPDS listings keep the source's order.
bool browse_listing_is_sorted(std::string_view source_kind, bool searching);

// What a source kind supports.
struct SourceCapabilities {
  bool can_browse = false;
  bool can_search = false;
  bool requires_authorization = false;
};

SourceCapabilities source_capabilities(std::string_view source_kind);

// A configured source as listed; credential references are never part of it.
struct OnlineImportSourceDto {
  std::string source_id;
  std::string source_kind;
  std::string display_name;
  boost::json::object config;
  std::string state;       // "ACTIVE" or "PREPARING"
  std::string auth_state;  // "NOT_REQUIRED", "READY" or "REAUTH_REQUIRED"
  std::optional<std::string> credential_expires_at;
  bool allow_insecure_http = false;
  SourceCapabilities capabilities;
  std::string updated_at;
};

// The stored config text as an object; an empty object when it is not JSON or not an object.
boost::json::object read_stored_config(std::string_view stored);

// An import task as listed.
struct OnlineImportTaskDto {
  std::string task_id;
  std::string source_kind;
  std::optional<std::string> source_display_name;  // none for a direct link and for a gone or deleting source
  std::optional<std::string> remote_display_name;
  std::string state;
  std::uint64_t bytes_downloaded = 0;
  std::optional<std::uint64_t> bytes_total;
  std::optional<std::string> detected_format;
  std::optional<std::string> error_key;
  std::optional<std::string> warning_key;
  bool retryable = false;
  std::uint32_t attempt_count = 0;
  std::optional<boost::json::object> decision_summary;
  std::optional<std::string> credential_expires_at;
  std::optional<std::string> cancel_requested_at;
  std::string updated_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> recovery_state;
  std::optional<std::string> recovery_error_key;
  std::optional<std::uint32_t> recovery_attempt_count;
  std::optional<std::string> next_recovery_at;
};

// The two fields a task derives from its stored decision context: its text member `remoteDisplayName`, and the
// object without that member (none when nothing remains). Both none when the context is missing, not JSON or not
// an object.
struct DecisionContextParts {
  std::optional<std::string> remote_display_name;
  std::optional<boost::json::object> decision_summary;
};

DecisionContextParts split_decision_context(const std::optional<std::string>& stored);

// Argument "input" of "save_online_import_source".
struct SaveOnlineImportSourceInput {
  std::optional<std::string> source_id;  // none creates a source
  std::string source_kind;
  std::string display_name;
  boost::json::value config;  // any JSON value; the save accepts only an object with the keys of its kind
  std::optional<boost::json::value> credential;  // secret; none when no new secret is given
  bool allow_insecure_http = false;
  std::optional<std::string> credential_expires_at;
};

// Argument "input" of "start_online_import".
struct StartOnlineImportInput {
  std::optional<std::string> source_id;  // none for a direct link
  std::string source_kind;               // "OPDS", "WEBDAV", "ONEDRIVE", "S3" or "URL"
  std::optional<std::string> remote_id;
  std::optional<std::string> url;
  std::string target_kind = "ebook";
  bool allow_insecure_http = false;
};

// RemoteRef texts: compact JSON objects with their keys in byte order of the names.
std::string webdav_remote_ref(std::string_view href, std::string_view name, std::optional<std::uint64_t> size);
std::string onedrive_remote_ref(bool directory, const std::optional<std::string>& drive_id, std::string_view item_id,
                                std::string_view name, std::optional<std::uint64_t> size);
std::string s3_prefix_remote_ref(std::string_view prefix);
std::string s3_object_remote_ref(std::string_view key, std::string_view name, std::optional<std::uint64_t> size);
std::string opds_remote_ref(bool drm, const std::optional<std::string>& format, std::string_view href,
                            std::string_view name, std::optional<std::uint64_t> size);
std::string direct_link_remote_ref(bool allow_insecure_http, std::string_view name, std::string_view url);

// The reference a start command makes for a direct link: `name` the last path segment percent-decoded
// ("remote-book" when empty or missing), `url` the link without query and fragment. `has_query` tells the caller
// to keep the whole link as the task's own credential (a query often carries a token). None when the text is not
// an absolute URL; the URL policy check is the caller's.
struct DirectLinkRef {
  std::string remote_id;  // the RemoteRef text
  std::string file_name;
  std::string url;  // without query and fragment
  bool has_query = false;
};

std::optional<DirectLinkRef> make_direct_link_ref(std::string_view link, bool allow_insecure_http);

// The book format code an online import recognises from a file name's extension ("EPUB", "MOBI", "AZW3", "AZW",
// "PDF", "TXT", "FB2"), case ignored; none otherwise.
std::optional<std::string> online_book_format(std::string_view file_name);

// The file a start command takes from a `remoteId` (kinds other than "URL").
struct RemoteFileTarget {
  std::string file_name;  // member `name`, else "Remote file"
  std::string format;     // from the name, else the member `format` when it is one of the seven codes
  std::optional<std::uint64_t> expected_size;  // member `size` when a non-negative integer
};

// Errors: ONLINE_SOURCE_CONTENT_MISMATCH when the text is not JSON; ONLINE_SOURCE_TARGET_UNSUPPORTED for a folder
// reference (`directory` true or a `prefix` member) or when no format is recognised.
boost::system::result<RemoteFileTarget, std::string> read_remote_file_ref(std::string_view remote_id);

BRELM_DECLARE_RECORD(BrowseRequest);
BRELM_DECLARE_RECORD(OnlineRemoteItem);
BRELM_DECLARE_RECORD(OnlineBrowsePage);
BRELM_DECLARE_RECORD(SourceCapabilities);
BRELM_DECLARE_RECORD(OnlineImportSourceDto);
BRELM_DECLARE_RECORD(OnlineImportTaskDto);
BRELM_DECLARE_RECORD(SaveOnlineImportSourceInput);
BRELM_DECLARE_RECORD(StartOnlineImportInput);

}  // namespace brelm
