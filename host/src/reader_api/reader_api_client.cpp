#include "reader_api/reader_api_client.hpp"

#include <boost/url/parse.hpp>

namespace brelm {

LibraryResult<ReaderApiClient> build_reader_api_client(std::string_view base_url) {
  std::string text(base_url);
  while (!text.empty() && text.back() == '/') text.pop_back();
  text.push_back('/');
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return LibraryError::other("Reader API 地址无效");
  if (parsed->scheme() != "https" || !parsed->has_authority() || parsed->host().empty())
    return LibraryError::other("Reader API 必须使用 HTTPS");
  ReaderApiClient client;
  client.base_url = std::move(text);
  return client;
}

}  // namespace brelm
