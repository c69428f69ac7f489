// The source factory and the browse entry.
#include "online/source_factory.hpp"

#include "online/opds_source.hpp"
#include "online/source_errors.hpp"
#include "online/webdav_source.hpp"
#include "platform/text.hpp"

namespace brelm {

LibraryResult<std::unique_ptr<OnlineSource>> open_online_source(const std::filesystem::path&,
                                                                const OnlineImportSourceRecord& record,
                                                                const std::optional<boost::json::value>& credential) {
  if (record.source_kind == "WEBDAV") {
    auto built = build_webdav_source(record, credential);
    if (!built) return built.error();
    return std::unique_ptr<OnlineSource>(std::move(*built));
  }
  if (record.source_kind == "OPDS") {
    auto built = build_opds_source(record, credential);
    if (!built) return built.error();
    return std::unique_ptr<OnlineSource>(std::move(*built));
  }
  return source_error(ONLINE_SOURCE_NOT_FOUND);
}

LibraryResult<OnlineBrowsePage> browse_online_source(const std::filesystem::path& database_path,
                                                     const OnlineImportSourceRecord& record,
                                                     const std::optional<boost::json::value>& credential,
                                                     const BrowseRequest& request) {
  auto source = open_online_source(database_path, record, credential);
  if (!source) return source.error();
  if (request.query && !trim_unicode_space(*request.query).empty()) return (*source)->search(request);
  return (*source)->browse(request);
}

}  // namespace brelm
