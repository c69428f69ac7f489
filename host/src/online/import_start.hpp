// Starting an import of one remote file (a configured source's entry or a direct link), testing a source's
// connection and browsing a source within its time limit. These are the bodies of the asynchronous online-import
// commands; each blocks its caller, so the commands run them on the blocking pool.
#pragma once

#include <chrono>
#include <string>

#include "core/library_error.hpp"
#include "core/records/online_records.hpp"
#include "online/online_import_env.hpp"

namespace brelm {

inline constexpr std::chrono::seconds BROWSE_TIME_LIMIT{30};

// The reference of a direct link: {"allowInsecureHttp", "name", "url"}, the name being the escaped last path
// segment and the url the link without query and fragment. The error key when the link cannot be imported.
struct DirectLink {
  boost::json::object ref;
  bool has_query = false;
};
LibraryResult<DirectLink> build_url_remote_ref(const StartOnlineImportInput& input);

// Checks the request, writes a PENDING task (a direct link with a query keeps the whole link as the task's own
// secret), queues its run and answers the task as listed.
LibraryResult<OnlineImportTaskDto> start_online_import(const OnlineImportEnv& env, const StartOnlineImportInput& input);

// Opens the source from its row and current secret and runs its connection test.
LibraryResult<void> test_online_import_source(const OnlineImportEnv& env, const std::string& source_id);

// One page of a folder or a search; ONLINE_SOURCE_TIMEOUT when `limit` passes first, and then the source's requests
// in flight are stopped.
LibraryResult<OnlineBrowsePage> browse_online_import_source(const OnlineImportEnv& env, const BrowseRequest& request,
                                                            std::chrono::milliseconds limit = BROWSE_TIME_LIMIT);

}  // namespace brelm
