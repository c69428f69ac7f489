// AWS Signature Version 4 for the S3 source: canonical request, string to sign, signing key and the
// Authorization header. Pure: no clock, no network. The secret key never leaves this module; only the signature
// derived from it is put into a header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"

namespace brelm {

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

struct S3QueryParameter {
  std::string name;   // unencoded
  std::string value;  // unencoded
};

// One request to be signed. `encoded_path` is the path exactly as it goes on the wire (already encoded by
// `s3_encode_key_path`); the query is given unencoded and encoded here.
struct S3SigningInput {
  std::string method = "GET";
  std::string host;  // the Host header's value (with ":port" when the URL names a port)
  std::string encoded_path;
  std::vector<S3QueryParameter> query;
  std::vector<HttpHeader> headers;  // further headers to sign (range, if-match), names in any case
  std::string payload_sha256;       // hex digest of the body
  std::string amz_date;             // "YYYYMMDDTHHMMSSZ"
  std::string region;
};

struct S3SignedRequest {
  std::string canonical_query;           // the query string as sent (sorted, encoded)
  std::vector<HttpHeader> headers;       // every header to send: Host, x-amz-*, the given ones and Authorization
  std::string signature;                 // hex
  std::string signed_headers;            // "host;range;x-amz-content-sha256;x-amz-date"
};

inline constexpr std::string_view S3_EMPTY_PAYLOAD_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// RFC 3986 unreserved characters kept, everything else as %XX (upper-case hex); "/" kept when `keep_slash`.
std::string s3_uri_encode(std::string_view text, bool keep_slash);
// An object key as a URL path: each "/"-separated segment encoded, "." and ".." kept as they are.
std::string s3_encode_key_path(std::string_view key);

S3SignedRequest sign_s3_request(const S3SigningInput& input, const S3Credentials& credentials);

// "YYYYMMDDTHHMMSSZ" of the current UTC time.
std::string s3_amz_date_now();

}  // namespace brelm
