// The ranged download of a publication file: a GET of one byte range at an address under the API base (a
// download ticket's URL or a relative path), with the session header. Its failed answers carry the no-payload
// envelope, or none, and map by rules of their own. A blocking call: run it on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader_api/reader_api_client.hpp"

namespace brelm {

// The bytes `first` to `last` (both included) on status 200 or 206. Any other status gives the key of its status,
// replaced by the envelope's "errorKey" when the body is a no-payload envelope with one, or, when the body is no
// envelope, by "TRANSFER_STATE_CONFLICT" (416), "CLOUD_FILE_NOT_READY" (404) or "OWNERSHIP_CONFLICT" (403); the
// retryable flag stays that of the status.
ReaderApiResult<std::string> download_transfer_range(const ReaderApiClient& client, std::string_view path,
                                                     std::string_view token, std::uint64_t first, std::uint64_t last);

}  // namespace brelm
