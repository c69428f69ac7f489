// The multipart form bodies of the reader API (avatar, upload parts, private blobs): parts of bytes or text under a
// random boundary, and the check that a content type given by a caller is a MIME type before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader_api/reader_api_client.hpp"

namespace brelm {

struct FormPart {
  std::string name;
  std::optional<std::string> file_name;     // a file part; none: a text field
  std::optional<std::string> content_type;  // only for a file part
  std::string content;
};

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string body;
};

// "type/subtype" of RFC 2045 tokens, with optional "; name=value" parameters (token or quoted value).
bool is_valid_mime_type(std::string_view text);

// The form of these parts, in order. The boundary is random, so no content can end a part early by chance.
MultipartBody build_multipart_form(const std::vector<FormPart>& parts);

// Puts the form into the request as its body with its content type.
void attach_multipart_form(ApiRequest& request, MultipartBody form);

}  // namespace brelm
