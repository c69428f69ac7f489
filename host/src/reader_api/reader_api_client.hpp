// The reader API client's configuration: the base URL under which every endpoint path is resolved and the fixed
// client settings. The request layer (envelope, error keys, payloads) builds on this.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/library_error.hpp"

namespace brelm {

// The reader-account server's API root. A setting: tests and test builds point the client elsewhere.
inline constexpr std::string_view DEFAULT_READER_API_BASE_URL = "https://reader.brelm.app/api/";
inline constexpr std::string_view READER_API_USER_AGENT = "Brelm-Reader/0.9.3";

struct ReaderApiClient {
  std::string base_url;  // always ends in exactly one "/"
  bool https_only = true;
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds request_timeout{30};
};

// Trailing "/" removed, exactly one appended, then checked: "Reader API 地址无效" for a text that is not a URL,
// "Reader API 必须使用 HTTPS" for another scheme or no host.
LibraryResult<ReaderApiClient> build_reader_api_client(std::string_view base_url);

}  // namespace brelm
