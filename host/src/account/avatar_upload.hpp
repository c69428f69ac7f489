// The upload of the cropped avatar: checked, sent as a multipart form to the server, the account read back and the
// new avatar cached, with the cached account row written only while the same session is still the active one.
// Blocking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_services.hpp"
#include "core/records/account_records.hpp"
#include "reader_api/multipart_form.hpp"

namespace brelm {

// The form body with its one part "file" (file name "reader-avatar") and the boundary it uses.
MultipartBody avatar_form_body(const std::vector<std::uint8_t>& bytes, std::string_view mime_type);

LibraryResult<ReaderAccountDto> upload_reader_avatar(const AppState& state, const AccountServices& services,
                                                     const std::vector<std::uint8_t>& bytes,
                                                     std::string_view mime_type);

}  // namespace brelm
