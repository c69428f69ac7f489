// Field tables of the online-import records, capabilities, remote references and the derived task and source
// fields.
#include "core/records/online_records.hpp"

#include <algorithm>
#include <map>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Fixes the JSON names of the online-import records and holds the rules that go with them.
// check_browse_request tests the ranges of a decoded browse request, and the builders ending in
// _remote_ref turn remote entries into RemoteRef texts through ordered_ref. read_remote_file_ref
// later takes such a text apart into file name, format and expected size, so member names must
// change on both sides together. The functions keep no changing state between calls and report bad
// input through their return value, as an empty optional, an empty object or an error key.
constexpr auto BROWSE_REQUEST_FIELDS = std::tuple{
    field("sourceId", &BrowseRequest::source_id),
    field("parentId", &BrowseRequest::parent_id),
    field("query", &BrowseRequest::query),
    defaulted_field("pageNum", &BrowseRequest::page_num),
    defaulted_field("pageSize", &BrowseRequest::page_size),
};

constexpr auto ONLINE_REMOTE_ITEM_FIELDS = std::tuple{
    field("remoteId", &OnlineRemoteItem::remote_id),
    field("displayName", &OnlineRemoteItem::display_name),
    field("itemKind", &OnlineRemoteItem::item_kind),
    field("format", &OnlineRemoteItem::format),
    field("sizeBytes", &OnlineRemoteItem::size_bytes),
};

constexpr auto ONLINE_BROWSE_PAGE_FIELDS = std::tuple{
    field("records", &OnlineBrowsePage::records),
    field("total", &OnlineBrowsePage::total),
    field("pageNum", &OnlineBrowsePage::page_num),
    field("pageSize", &OnlineBrowsePage::page_size),
    field("nextCursor", &OnlineBrowsePage::next_cursor),
    field("truncated", &OnlineBrowsePage::truncated),
};

constexpr auto SOURCE_CAPABILITIES_FIELDS = std::tuple{
    field("canBrowse", &SourceCapabilities::can_browse),
    field("canSearch", &SourceCapabilities::can_search),
    field("requiresAuthorization", &SourceCapabilities::requires_authorization),
};

constexpr auto ONLINE_IMPORT_SOURCE_FIELDS = std::tuple{
    field("sourceId", &OnlineImportSourceDto::source_id),
    field("sourceKind", &OnlineImportSourceDto::source_kind),
    field("displayName", &OnlineImportSourceDto::display_name),
    field("config", &OnlineImportSourceDto::config),
    field("state", &OnlineImportSourceDto::state),
    field("authState", &OnlineImportSourceDto::auth_state),
    field("credentialExpiresAt", &OnlineImportSourceDto::credential_expires_at),
    field("allowInsecureHttp", &OnlineImportSourceDto::allow_insecure_http),
    field("capabilities", &OnlineImportSourceDto::capabilities),
    field("updatedAt", &OnlineImportSourceDto::updated_at),
};

// The stored decision context has no entry of its own; "remoteDisplayName" and "decisionSummary"
// are the two parts that split_decision_context makes of it.
constexpr auto ONLINE_IMPORT_TASK_FIELDS = std::tuple{
    field("taskId", &OnlineImportTaskDto::task_id),
    field("sourceKind", &OnlineImportTaskDto::source_kind),
    field("sourceDisplayName", &OnlineImportTaskDto::source_display_name),
    field("remoteDisplayName", &OnlineImportTaskDto::remote_display_name),
    field("state", &OnlineImportTaskDto::state),
    field("bytesDownloaded", &OnlineImportTaskDto::bytes_downloaded),
    field("bytesTotal", &OnlineImportTaskDto::bytes_total),
    field("detectedFormat", &OnlineImportTaskDto::detected_format),
    field("errorKey", &OnlineImportTaskDto::error_key),
    field("warningKey", &OnlineImportTaskDto::warning_key),
    field("retryable", &OnlineImportTaskDto::retryable),
    field("attemptCount", &OnlineImportTaskDto::attempt_count),
    field("decisionSummary", &OnlineImportTaskDto::decision_summary),
    field("credentialExpiresAt", &OnlineImportTaskDto::credential_expires_at),
    field("cancelRequestedAt", &OnlineImportTaskDto::cancel_requested_at),
    field("updatedAt", &OnlineImportTaskDto::updated_at),
    field("completedAt", &OnlineImportTaskDto::completed_at),
    field("recoveryState", &OnlineImportTaskDto::recovery_state),
    field("recoveryErrorKey", &OnlineImportTaskDto::recovery_error_key),
    field("recoveryAttemptCount", &OnlineImportTaskDto::recovery_attempt_count),
    field("nextRecoveryAt", &OnlineImportTaskDto::next_recovery_at),
};

// The credential is the one entry made with secret_field and must stay so. OnlineImportSourceDto
// has no member for it, so a saved secret isn't listed back through that record.
constexpr auto SAVE_ONLINE_IMPORT_SOURCE_INPUT_FIELDS = std::tuple{
    field("sourceId", &SaveOnlineImportSourceInput::source_id),
    field("sourceKind", &SaveOnlineImportSourceInput::source_kind),
    field("displayName", &SaveOnlineImportSourceInput::display_name),
    field("config", &SaveOnlineImportSourceInput::config),
    secret_field("credential", &SaveOnlineImportSourceInput::credential),
    defaulted_field("allowInsecureHttp", &SaveOnlineImportSourceInput::allow_insecure_http),
    field("credentialExpiresAt", &SaveOnlineImportSourceInput::credential_expires_at),
};

// A left-out "targetKind" or "allowInsecureHttp" keeps the initialiser of the struct, "ebook" and
// false. "remoteId" and "url" are both optional because a direct link brings the second and the
// other kinds the first.
constexpr auto START_ONLINE_IMPORT_INPUT_FIELDS = std::tuple{
    field("sourceId", &StartOnlineImportInput::source_id),
    field("sourceKind", &StartOnlineImportInput::source_kind),
    field("remoteId", &StartOnlineImportInput::remote_id),
    field("url", &StartOnlineImportInput::url),
    defaulted_field("targetKind", &StartOnlineImportInput::target_kind),
    defaulted_field("allowInsecureHttp", &StartOnlineImportInput::allow_insecure_http),
};

constexpr std::size_t MAX_QUERY_SCALARS = 200;

// Counts the bytes that start a character, which in valid UTF-8 gives the number of scalar values.
// "é" is the bytes C3 A9: C3 counts, A9 is a continuation byte (10xxxxxx) and doesn't, so the
// result is 1.
std::size_t scalar_count(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Members inserted through a map come out in byte order of their names.
std::string ordered_ref(std::map<std::string, json::value> members) {
  // A Boost.JSON object keeps insertion order, so filling it from the sorted map fixes the key
  // order. The same members thus give the same text, whatever order a builder lists them in.
  json::object out;
  out.reserve(members.size());
  for (auto& [key, value] : members) out.emplace(key, std::move(value));
  return to_json_text(out);
}

// An unknown size is written as null and not left out, so a reference has the same members either
// way; read_remote_file_ref takes null as no expected size.
json::value optional_size(std::optional<std::uint64_t> size) {
  if (!size) return nullptr;
  return *size;
}

// The comparison is exact, so codes must arrive in capitals. online_book_format raises the
// extension first, while the `format` member of a reference is compared as it stands.
bool is_online_format_code(std::string_view code) {
  for (std::string_view known : {"EPUB", "MOBI", "AZW3", "AZW", "PDF", "TXT", "FB2"}) {
    if (code == known) return true;
  }
  return false;
}

std::optional<json::object> parse_object(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->get_object());
}

}  // namespace

BRELM_DEFINE_RECORD(BrowseRequest, BROWSE_REQUEST_FIELDS)
BRELM_DEFINE_RECORD(OnlineRemoteItem, ONLINE_REMOTE_ITEM_FIELDS)
BRELM_DEFINE_RECORD(OnlineBrowsePage, ONLINE_BROWSE_PAGE_FIELDS)
BRELM_DEFINE_RECORD(SourceCapabilities, SOURCE_CAPABILITIES_FIELDS)
BRELM_DEFINE_RECORD(OnlineImportSourceDto, ONLINE_IMPORT_SOURCE_FIELDS)
BRELM_DEFINE_RECORD(OnlineImportTaskDto, ONLINE_IMPORT_TASK_FIELDS)
BRELM_DEFINE_RECORD(SaveOnlineImportSourceInput, SAVE_ONLINE_IMPORT_SOURCE_INPUT_FIELDS)
BRELM_DEFINE_RECORD(StartOnlineImportInput, START_ONLINE_IMPORT_INPUT_FIELDS)

std::optional<std::string> check_browse_request(const BrowseRequest& request) {
  // Both numbers are unsigned, so "less than 1" means 0. A page size of 10000 passes and 10001 is
  // refused.
  if (request.page_num < 1 || request.page_size < 1 || request.page_size > MAX_BROWSE_PAGE_SIZE) {
    return std::string(ONLINE_SOURCE_CONFIG_INVALID);
  }
  // The limit is in characters, not bytes: 200 two-byte letters take 400 bytes and pass. Blanks at
  // either end count, as nothing is trimmed here.
  if (request.query && scalar_count(*request.query) > MAX_QUERY_SCALARS) {
    return std::string(ONLINE_SOURCE_CONFIG_INVALID);
  }
  return std::nullopt;
}

// `searching` matters only for ONEDRIVE. A kind not named here counts as unsorted.
bool browse_listing_is_sorted(std::string_view source_kind, bool searching) {
  if (source_kind == "WEBDAV" || source_kind == "S3") return true;
  if (source_kind == "ONEDRIVE") return !searching;
  return false;
}

// The braces fill can_browse, can_search and requires_authorization by position. All three are
// bool, so reordering the struct's members would still compile but change the meaning of every
// row. A kind without a row, such as "URL", supports nothing.
SourceCapabilities source_capabilities(std::string_view source_kind) {
  if (source_kind == "OPDS") return {true, true, false};
  if (source_kind == "WEBDAV") return {true, false, false};
  if (source_kind == "ONEDRIVE") return {true, true, true};
  if (source_kind == "S3") return {true, true, false};
  return {false, false, false};
}

// Unreadable text and a stored {} give the same result, so a caller can't tell them apart.
json::object read_stored_config(std::string_view stored) {
  auto config = parse_object(stored);
  return config ? std::move(*config) : json::object();
}

DecisionContextParts split_decision_context(const std::optional<std::string>& stored) {
  DecisionContextParts parts;
  if (!stored) return parts;
  auto context = parse_object(*stored);
  if (!context) return parts;
  // The name is copied out before the erase below, because `name` points into the object and would
  // dangle afterwards.
  if (const auto* name = context->if_contains("remoteDisplayName"); name && name->is_string()) {
    parts.remote_display_name = std::string(name->get_string());
  }
  // The member goes even when it isn't text, so it never shows up in the summary.
  // {"remoteDisplayName":"a.epub","choice":1} gives the name "a.epub" and the summary
  // {"choice":1}; without "choice" the summary is none.
  context->erase("remoteDisplayName");
  if (!context->empty()) parts.decision_summary = std::move(*context);
  return parts;
}

// The reference has no `format` member, so read_remote_file_ref can take the format only from the
// extension in `name`.
std::string webdav_remote_ref(std::string_view href, std::string_view name, std::optional<std::uint64_t> size) {
  return ordered_ref({{"href", json::string(href)}, {"name", json::string(name)}, {"size", optional_size(size)}});
}

// `directory` is written for files too, as false; read_remote_file_ref therefore tests its value
// and not its presence.
std::string onedrive_remote_ref(bool directory, const std::optional<std::string>& drive_id, std::string_view item_id,
                                std::string_view name, std::optional<std::uint64_t> size) {
  return ordered_ref({{"directory", directory},
                      {"driveId", drive_id ? json::value(json::string(*drive_id)) : json::value(nullptr)},
                      {"itemId", json::string(item_id)},
                      {"name", json::string(name)},
                      {"size", optional_size(size)}});
}

// The mere presence of `prefix` marks a folder for read_remote_file_ref, so a file reference must
// not carry a member of that name.
std::string s3_prefix_remote_ref(std::string_view prefix) { return ordered_ref({{"prefix", json::string(prefix)}}); }

std::string s3_object_remote_ref(std::string_view key, std::string_view name, std::optional<std::uint64_t> size) {
  return ordered_ref({{"key", json::string(key)}, {"name", json::string(name)}, {"size", optional_size(size)}});
}

// `format` serves entries whose name has no known extension: the name "Moby Dick" with the format
// "EPUB" is still read as an EPUB.
std::string opds_remote_ref(bool drm, const std::optional<std::string>& format, std::string_view href,
                            std::string_view name, std::optional<std::uint64_t> size) {
  return ordered_ref({{"drm", drm},
                      {"format", format ? json::value(json::string(*format)) : json::value(nullptr)},
                      {"href", json::string(href)},
                      {"name", json::string(name)},
                      {"size", optional_size(size)}});
}

std::string direct_link_remote_ref(bool allow_insecure_http, std::string_view name, std::string_view url) {
  return ordered_ref(
      {{"allowInsecureHttp", allow_insecure_http}, {"name", json::string(name)}, {"url", json::string(url)}});
}

std::optional<DirectLinkRef> make_direct_link_ref(std::string_view link, bool allow_insecure_http) {
  auto parsed = boost::urls::parse_uri(link);
  if (!parsed) return std::nullopt;
  // The parse result only views the characters of `link`; this copy owns its text and can be
  // edited below.
  boost::urls::url url(*parsed);
  DirectLinkRef ref;
  // Must be read before remove_query, after which it would be false for any link.
  ref.has_query = url.has_query();
  std::string last;
  // Segments come out percent-decoded while `ref.url` stays encoded: a path ending in
  // /My%20Book.epub gives the file name "My Book.epub". A path ending in a slash has an empty last
  // segment and so gets "remote-book".
  for (auto segment : url.segments()) last = segment;
  ref.file_name = last.empty() ? "remote-book" : last;
  url.remove_query();
  url.remove_fragment();
  ref.url = std::string(url.buffer());
  ref.remote_id = direct_link_remote_ref(allow_insecure_http, ref.file_name, ref.url);
  return ref;
}

std::optional<std::string> online_book_format(std::string_view file_name) {
  // Only the part after the last dot counts: "a.b.epub" gives "EPUB", while "a.epub.zip", "a." and
  // a name without a dot give none.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!is_online_format_code(ext)) return std::nullopt;
  return ext;
}

boost::system::result<RemoteFileTarget, std::string> read_remote_file_ref(std::string_view remote_id) {
  using Result = boost::system::result<RemoteFileTarget, std::string>;
  auto parsed = parse_json_strict(remote_id);
  if (!parsed) return Result(boost::system::in_place_error, std::string(ONLINE_SOURCE_CONTENT_MISMATCH));
  static const json::object NO_MEMBERS;
  // JSON that isn't an object, such as [], is read as an object without members. It passes the
  // folder test, finds no format and ends as ONLINE_SOURCE_TARGET_UNSUPPORTED, not as a content
  // mismatch.
  const json::object& ref = parsed->is_object() ? parsed->get_object() : NO_MEMBERS;
  const json::value* directory = ref.if_contains("directory");
  if ((directory && directory->is_bool() && directory->get_bool()) || ref.contains("prefix")) {
    return Result(boost::system::in_place_error, std::string(ONLINE_SOURCE_TARGET_UNSUPPORTED));
  }
  RemoteFileTarget target;
  const json::value* name = ref.if_contains("name");
  target.file_name = name && name->is_string() ? std::string(name->get_string()) : "Remote file";
  // The extension wins over the `format` member. The substitute name "Remote file" has no dot, so
  // a reference without a name depends on `format` alone.
  if (auto from_name = online_book_format(target.file_name)) {
    target.format = *from_name;
  } else if (const json::value* format = ref.if_contains("format");
             format && format->is_string() && is_online_format_code(format->get_string())) {
    target.format = std::string(format->get_string());
  } else {
    return Result(boost::system::in_place_error, std::string(ONLINE_SOURCE_TARGET_UNSUPPORTED));
  }
  if (const json::value* size = ref.if_contains("size")) {
    if (size->is_uint64()) target.expected_size = size->get_uint64();
    // Boost.JSON parses a whole number as int64 when it fits and as uint64 only above 2^63-1, so
    // ordinary sizes arrive here and both kinds are needed. A size of -1, 1.5 or null leaves the
    // expected size unset without an error.
    if (size->is_int64() && size->get_int64() >= 0) {
      target.expected_size = static_cast<std::uint64_t>(size->get_int64());
    }
  }
  return target;
}

}  // namespace brelm
