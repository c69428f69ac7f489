// The source factory and the browse entry.
#include "online/source_factory.hpp"

#include "online/onedrive_auth.hpp"
#include "online/opds_source.hpp"
#include "online/s3_source.hpp"
#include "online/source_errors.hpp"
#include "online/source_store.hpp"
#include "online/webdav_source.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

// Turns the result of a builder, which holds some concrete source, into the interface pointer the
// callers work with. An error passes through as it is; otherwise ownership moves to the base
// pointer and the owner's cancel flag is attached before anyone can send a request through the
// source.
template <class Built>
LibraryResult<std::unique_ptr<OnlineSource>> boxed(Built built, const SourceOpenContext& context) {
  if (!built) return built.error();
  std::unique_ptr<OnlineSource> source = std::move(*built);
  source->set_cancel_flag(context.cancelled);
  return source;
}

}  // namespace

LibraryResult<std::unique_ptr<OnlineSource>> open_online_source(const std::filesystem::path& database_path,
                                                                const OnlineImportSourceRecord& record,
                                                                const std::optional<boost::json::value>& credential,
                                                                const SourceOpenContext& context) {
  // Kinds are compared exactly, so they have to be stored in upper case, as a save writes them.
  if (record.source_kind == "S3") return boxed(build_s3_client(record, credential), context);
  // Done ahead of the builders, and only for the two kinds that sign in with a user name and a
  // password.
  if (record.source_kind == "OPDS" || record.source_kind == "WEBDAV") keep_source_login_with(database_path, record);
  if (record.source_kind == "OPDS") return boxed(build_opds_source(record, credential), context);
  if (record.source_kind == "WEBDAV") return boxed(build_webdav_source(record, credential), context);
  if (record.source_kind == "ONEDRIVE") {
    // This builder also takes the cancel flag itself: opening may refresh the token, which happens
    // before `boxed` could attach the flag.
    return boxed(open_onedrive_source(database_path, context.credential_store, record, credential, context.cancelled),
                 context);
  }
  return source_error(ONLINE_SOURCE_NOT_FOUND);
}

LibraryResult<OnlineBrowsePage> browse_online_source(const std::filesystem::path& database_path,
                                                     const OnlineImportSourceRecord& record,
                                                     const std::optional<boost::json::value>& credential,
                                                     const BrowseRequest& request, const SourceOpenContext& context) {
  auto source = open_online_source(database_path, record, credential, context);
  if (!source) return source.error();
  // A query of nothing but spaces browses like a missing one. The trimmed text serves this test
  // only; the search receives the request as it came.
  if (!request.query || trim_unicode_space(*request.query).empty()) return (*source)->browse(request);
  // The opened source has to outlive the search, because the template it found along the way is
  // read from the same object below.
  auto found = (*source)->search(request);
  // A search that had to take the catalogue's own link in place of a template that does not search keeps that
  // link for the next one (a failure to store it costs the next search its check again, nothing more).
  if (auto own = (*source)->found_search_template(); found && own) {
    (void)remember_source_search_template(database_path, record.source_id, *own, (*source)->replaced_search_template());
  }
  return found;
}

}  // namespace brelm
