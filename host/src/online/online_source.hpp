// The one interface over every kind of online source (`OnlineSource`: test, browse, search, open a file), the
// records that travel through it, the listing order and pager, and the capped reading of a listing document.
// A source object is built for one operation and dropped after it. Its operations block on the network: callers
// run them on the blocking pool (the browse command abandons the wait at its time limit; every request of a
// listing ends by itself within the source client's time limits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "core/library_error.hpp"
#include "core/records/online_records.hpp"
#include "online/source_request.hpp"

namespace brelm {

// The stored row of a configured source, as far as the sources read it.
struct OnlineImportSourceRecord {
  std::string source_id;
  std::string source_kind;  // "S3", "OPDS", "WEBDAV", "ONEDRIVE" (or "URL" for direct links)
  std::string display_name;
  std::string config_json;
  std::optional<std::string> current_credential_ref;
  std::optional<std::string> pending_credential_ref;
  std::string state = "ACTIVE";            // "ACTIVE", "PREPARING", "DELETING"
  std::string auth_state = "NOT_REQUIRED";  // "NOT_REQUIRED", "READY", "REAUTH_REQUIRED"
  std::optional<std::string> credential_expires_at;
  bool allow_insecure_http = false;
  std::string updated_at;
};

struct RemoteOpenRequest {
  boost::json::object remote;  // the RemoteRef of the file
  std::optional<std::uint64_t> resume_offset;
  std::optional<std::string> validator;  // entity tag kept from an earlier attempt
};

// The head of an opened remote file.
struct RemoteContent {
  std::optional<std::uint64_t> content_length;  // what the answer announces for its body
  std::optional<std::string> entity_tag;
  std::uint16_t status = 0;  // 206 for a partial answer
  std::vector<HttpHeader> headers;
};

// How the download step takes a remote file: the head first (an error stops the download before any body byte),
// then the body piece by piece.
struct RemoteContentReader {
  std::function<LibraryResult<void>(const RemoteContent&)> on_open;
  std::function<LibraryResult<void>(std::string_view)> on_chunk;
};

class OnlineSource {
 public:
  virtual ~OnlineSource() = default;
  virtual LibraryResult<void> test_connection() = 0;
  // A search template the test or a search found in the source itself (a catalogue's own search link) for a
  // source that has none, or in place of one seen not to search (`replaced_search_template`); the caller stores it.
  virtual std::optional<std::string> found_search_template() const { return std::nullopt; }
  virtual std::optional<std::string> replaced_search_template() const { return std::nullopt; }
  virtual LibraryResult<OnlineBrowsePage> browse(const BrowseRequest& request) = 0;
  virtual LibraryResult<OnlineBrowsePage> search(const BrowseRequest& request) = 0;
  // Opens the file, hands its head and body to `reader`, and answers the head once the body has been read.
  virtual LibraryResult<RemoteContent> open_remote(const RemoteOpenRequest& request,
                                                   const RemoteContentReader& reader) = 0;

  // The owner's cancel flag: every request of this source carries it, so dropping the operation (setting the
  // flag) stops its network work within a second. Set once, right after the source is built.
  void set_cancel_flag(std::shared_ptr<const std::atomic<bool>> flag) { cancelled_ = std::move(flag); }
  const std::shared_ptr<const std::atomic<bool>>& cancel_flag() const { return cancelled_; }

 protected:
  std::shared_ptr<const std::atomic<bool>> cancelled_;
};

// `text` in Unicode lower case (root locale), as listings compare and searches match names.
std::string unicode_lower(std::string_view text);

// Listing order: directories first, then display names in Unicode lower case byte by byte, then remote ids.
bool compare_listing_entries(const OnlineRemoteItem& a, const OnlineRemoteItem& b);

// Cuts a whole listing into the requested page: files without a recognised book format dropped, sorted when
// `sort_entries` (directories first, then display name in Unicode lower case byte by byte, then remote id), page
// size 1 when 0 and at most 10000, page number 1 when 0.
OnlineBrowsePage cut_browse_page(std::vector<OnlineRemoteItem> entries, bool sort_entries, std::uint32_t page_num,
                                 std::uint32_t page_size);

// Drops files without a book format, sorts when asked, and cuts out one page (size 1..10000, page from 1).
OnlineBrowsePage paginate_listing(std::vector<OnlineRemoteItem> entries, std::uint32_t page_num,
                                  std::uint32_t page_size, bool sort_entries);

inline constexpr std::size_t SOURCE_DOCUMENT_MAX_BYTES = 8'388'608;
inline constexpr std::size_t SOURCE_LISTING_MAX_ENTRIES = 10'000;

// Hooks `request` up so that the final answer's body is gathered into `body` under the listing document cap
// (announced and actual size); a larger body fails with ONLINE_SOURCE_WEBDAV_RESPONSE_TOO_LARGE. `check_head`,
// when given, sees the head first.
void read_capped_document(SourceRequest& request, std::string& body,
                          std::function<LibraryResult<void>(const SourceResponseHead&)> check_head = {});

// Adds Range and If-Range for a resumed download; ONLINE_IMPORT_RESUME_INVALID for a validator holding a control
// byte. `validator_needs_offset`: If-Range only together with Range.
LibraryResult<void> add_resume_headers(const RemoteOpenRequest& request, bool validator_needs_offset,
                                       std::vector<HttpHeader>& headers);

// Sends a file download through the guarded request and hands its head and body to `reader`.
LibraryResult<RemoteContent> fetch_remote_content(SourceRequest request, const RemoteContentReader& reader);

// The member `name` of a JSON object when it is a string.
std::optional<std::string> json_string_member(const boost::json::object& object, std::string_view name);

// The user name and password of a WebDAV or OPDS source (none unless the credential holds both), with the
// source's remembered way of signing in (`config`: the source's configuration object).
std::optional<SourceAuth> source_password_login(const OnlineImportSourceRecord& record,
                                                const boost::json::object& config,
                                                const std::optional<boost::json::value>& credential);
// Lets the source's login memory store a switch to Digest in this database (the row's configuration).
void keep_source_login_with(const std::filesystem::path& database_path, const OnlineImportSourceRecord& record);

}  // namespace brelm
