// Starting a OneDrive device authorization for one configured source: the client id from the reader-account
// server's public configuration (or the cached one when the server cannot be asked), the device-code request to
// the identity platform, the registration under the source id and the poll started in the background. The answer
// is what the user needs to sign in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "online/online_import_env.hpp"

namespace brelm {

struct DeviceAuthorizationDto {
  std::string verification_uri;
  std::string user_code;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 5;
};

// The DTO as its JSON object, members in their declared order.
std::string device_authorization_json(const DeviceAuthorizationDto& dto);

// Blocking; the poll it starts runs on its own thread and reports through `env.events`.
LibraryResult<DeviceAuthorizationDto> begin_onedrive_device_authorization(const OnlineImportEnv& env,
                                                                          const std::string& source_id,
                                                                          std::string_view reader_api_base_url);

}  // namespace brelm
