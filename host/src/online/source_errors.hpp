// The error keys of the online sources. A failure travels as a `LibraryError` of kind `Other` whose text is the
// key; the online-import commands hand the key on unchanged and the web interface shows its message.
#pragma once

#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "core/records/online_records.hpp"

namespace brelm {

inline constexpr std::string_view ONLINE_SOURCE_URL_USERINFO_FORBIDDEN = "ONLINE_SOURCE_URL_USERINFO_FORBIDDEN";
inline constexpr std::string_view ONLINE_SOURCE_URL_FRAGMENT_FORBIDDEN = "ONLINE_SOURCE_URL_FRAGMENT_FORBIDDEN";
inline constexpr std::string_view ONLINE_SOURCE_TLS_FAILED = "ONLINE_SOURCE_TLS_FAILED";
inline constexpr std::string_view ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN = "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN";
inline constexpr std::string_view ONLINE_SOURCE_UNREACHABLE = "ONLINE_SOURCE_UNREACHABLE";
inline constexpr std::string_view ONLINE_SOURCE_TIMEOUT = "ONLINE_SOURCE_TIMEOUT";
inline constexpr std::string_view ONLINE_SOURCE_REDIRECT_BLOCKED = "ONLINE_SOURCE_REDIRECT_BLOCKED";
inline constexpr std::string_view ONLINE_SOURCE_AUTH_FAILED = "ONLINE_SOURCE_AUTH_FAILED";
inline constexpr std::string_view ONLINE_SOURCE_PERMISSION_DENIED = "ONLINE_SOURCE_PERMISSION_DENIED";
inline constexpr std::string_view ONLINE_SOURCE_NOT_FOUND = "ONLINE_SOURCE_NOT_FOUND";
inline constexpr std::string_view ONLINE_SOURCE_RATE_LIMITED = "ONLINE_SOURCE_RATE_LIMITED";
inline constexpr std::string_view ONLINE_SOURCE_SEARCH_UNSUPPORTED = "ONLINE_SOURCE_SEARCH_UNSUPPORTED";
inline constexpr std::string_view ONLINE_SOURCE_SEARCH_TEMPLATE_INVALID = "ONLINE_SOURCE_SEARCH_TEMPLATE_INVALID";
inline constexpr std::string_view ONLINE_SOURCE_SEARCH_TEMPLATE_NOT_FOUND = "ONLINE_SOURCE_SEARCH_TEMPLATE_NOT_FOUND";
inline constexpr std::string_view ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED = "ONLINE_SOURCE_SEARCH_TEMPLATE_IGNORED";
inline constexpr std::string_view ONLINE_SOURCE_CATALOGUE_MALFORMED = "ONLINE_SOURCE_CATALOGUE_MALFORMED";
inline constexpr std::string_view ONLINE_SOURCE_SERVER_FAILED = "ONLINE_SOURCE_SERVER_FAILED";
// A busy server that asks to be tried again later than a request waits: followed by ": " and that time (RFC 3339,
// UTC).
inline constexpr std::string_view ONLINE_SOURCE_RETRY_LATER = "ONLINE_SOURCE_RETRY_LATER";
// Followed by ": " and the folder's new address (no query, no fragment).
inline constexpr std::string_view ONLINE_SOURCE_WEBDAV_MOVED = "ONLINE_SOURCE_WEBDAV_MOVED";
inline constexpr std::string_view ONLINE_SOURCE_REDIRECT_LOGIN_REQUIRED = "ONLINE_SOURCE_REDIRECT_LOGIN_REQUIRED";
inline constexpr std::string_view ONLINE_SOURCE_FORMAT_UNSUPPORTED = "ONLINE_SOURCE_FORMAT_UNSUPPORTED";
inline constexpr std::string_view ONLINE_SOURCE_DRM_UNSUPPORTED = "ONLINE_SOURCE_DRM_UNSUPPORTED";
inline constexpr std::string_view ONLINE_SOURCE_WEBDAV_RESPONSE_TOO_LARGE = "ONLINE_SOURCE_WEBDAV_RESPONSE_TOO_LARGE";
inline constexpr std::string_view ONLINE_SOURCE_WEBDAV_ENTRY_LIMIT_EXCEEDED =
    "ONLINE_SOURCE_WEBDAV_ENTRY_LIMIT_EXCEEDED";
inline constexpr std::string_view ONLINE_IMPORT_RESUME_INVALID = "ONLINE_IMPORT_RESUME_INVALID";
// A download resumed from its confirmed bytes whose pieces do not make one file (the server changed the file and
// kept its entity tag): dropped, for a retry from the start.
inline constexpr std::string_view ONLINE_IMPORT_RESUMED_PIECES_DIFFER = "ONLINE_IMPORT_RESUMED_PIECES_DIFFER";
inline constexpr std::string_view ONLINE_IMPORT_CANCELED = "ONLINE_IMPORT_CANCELED";
inline constexpr std::string_view ONLINE_SOURCE_DELETE_DEFERRED = "ONLINE_SOURCE_DELETE_DEFERRED";
inline constexpr std::string_view ONLINE_SOURCE_SIZE_EXCEEDED = "ONLINE_SOURCE_SIZE_EXCEEDED";
inline constexpr std::string_view ONLINE_SOURCE_DISK_SPACE_INSUFFICIENT = "ONLINE_SOURCE_DISK_SPACE_INSUFFICIENT";
inline constexpr std::string_view ONLINE_SOURCE_APP_CONFIG_UNAVAILABLE = "ONLINE_SOURCE_APP_CONFIG_UNAVAILABLE";
inline constexpr std::string_view ONEDRIVE_AUTHORIZATION_DECLINED = "ONEDRIVE_AUTHORIZATION_DECLINED";
inline constexpr std::string_view ONEDRIVE_DEVICE_CODE_EXPIRED = "ONEDRIVE_DEVICE_CODE_EXPIRED";
inline constexpr std::string_view ONEDRIVE_BAD_VERIFICATION_CODE = "ONEDRIVE_BAD_VERIFICATION_CODE";
inline constexpr std::string_view ONEDRIVE_INTERACTION_REQUIRED = "ONEDRIVE_INTERACTION_REQUIRED";
inline constexpr std::string_view ONEDRIVE_CONDITIONAL_ACCESS_BLOCKED = "ONEDRIVE_CONDITIONAL_ACCESS_BLOCKED";

inline LibraryError source_error(std::string_view key) { return LibraryError::other(std::string(key)); }

}  // namespace brelm
