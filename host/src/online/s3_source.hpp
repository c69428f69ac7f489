// The S3 source: one bucket of an S3-compatible store, confined to a configured key prefix. Folders are the common
// prefixes of a ListObjectsV2 listing with the delimiter "/", files its objects; a file is opened with GetObject.
// Every request is signed with Signature Version 4 and sent through the guarded source request, so S3 keeps to the
// same address policy as every other source (names resolved and pinned, no proxies); a signed request is valid
// for one URL only, so redirects are never followed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "online/online_source.hpp"
#include "online/s3_signer.hpp"

namespace brelm {

// Where requests go: the scheme and authority of the endpoint, its path (no trailing "/"), and the addressing.
struct S3Endpoint {
  std::string scheme;     // "https" or "http"
  std::string authority;  // host[:port] as it stands in the endpoint (the bucket not yet added)
  std::string base_path;  // encoded, without a trailing "/"; empty for most endpoints
  bool path_style = false;
};

// One answer of ListObjectsV2.
struct S3ListPage {
  std::vector<std::string> common_prefixes;
  struct Object {
    std::string key;
    std::optional<std::uint64_t> size;
  };
  std::vector<Object> objects;
  std::optional<std::string> next_continuation_token;
};

class S3Source : public OnlineSource {
 public:
  S3Source(S3Endpoint endpoint, std::string region, std::string bucket, std::string prefix,
           S3Credentials credentials, bool allow_insecure_http);

  LibraryResult<void> test_connection() override;
  LibraryResult<OnlineBrowsePage> browse(const BrowseRequest& request) override;
  LibraryResult<OnlineBrowsePage> search(const BrowseRequest& request) override;
  LibraryResult<RemoteContent> open_remote(const RemoteOpenRequest& request,
                                           const RemoteContentReader& reader) override;

  // The whole listing of one prefix, sorted and paged.
  LibraryResult<OnlineBrowsePage> list_s3_prefix(const std::string& prefix, const BrowseRequest& request);

  const std::string& prefix() const { return prefix_; }

 private:
  // The folder a request names (its parent's prefix, or the source prefix), refused outside the source prefix.
  LibraryResult<std::string> requested_folder(const BrowseRequest& request) const;
  LibraryResult<S3ListPage> list_objects(const std::string& prefix, bool delimited, int max_keys,
                                         const std::optional<std::string>& continuation_token);
  // The signed request for the bucket (`key` none) or one object.
  SourceRequest signed_request(const std::optional<std::string>& key, std::vector<S3QueryParameter> query,
                               std::vector<HttpHeader> extra_headers) const;

  S3Endpoint endpoint_;
  std::string region_;
  std::string bucket_;
  std::string prefix_;
  S3Credentials credentials_;
  bool allow_insecure_http_ = false;
};

// Builds the source from its row and stored credential; makes no request.
LibraryResult<std::unique_ptr<S3Source>> build_s3_client(const OnlineImportSourceRecord& record,
                                                         const std::optional<boost::json::value>& credential);

// The member's text trimmed of Unicode white space; ONLINE_SOURCE_CONFIG_INVALID when missing, not text or blank.
LibraryResult<std::string> required_config_string(const boost::json::object& config, std::string_view name);

// The key of a failed request: by the store's error code first, then by the HTTP status.
std::string_view map_s3_error(std::optional<std::string_view> code, std::optional<std::uint16_t> status);

// A ListObjectsV2 answer; ONLINE_SOURCE_CONTENT_MISMATCH when it is not one.
LibraryResult<S3ListPage> parse_list_objects(std::string_view body);

// The <Code> of an S3 error document, when the body is one.
std::optional<std::string> parse_s3_error_code(std::string_view body);

}  // namespace brelm
