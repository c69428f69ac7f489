// Installing a comic that the cloud download fetched as its "manifest.json" and volume packages: the downloaded
// folder becomes the publication's folder as it lies (nothing is copied or moved), after the packages are checked
// against the manifest and the ownership of the file name is settled. Also the page position map by which reading
// positions follow pages from one set of volumes to another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/ownership_key.hpp"
#include "core/records/library_records.hpp"
#include "formats/comic_display.hpp"  // DOWNLOAD_INCOMPLETE
#include "formats/comic_manifest.hpp"
#include "library/comic_import.hpp"

namespace brelm {

// `folder` lies under the data root and holds "manifest.json" and "volumes/". `bound_publication_id` is the local
// publication already bound to this cloud publication for the signed-in account, if any. On failure the folder is
// left as it is. Only `update_reimported_publication`, `after_update` and `cleanup_replaced_publication` of
// `services` are used.
LibraryResult<PublicationSummary> install_comic_packages(const AppState& state, const std::filesystem::path& folder,
                                                         const std::string& source_file_name,
                                                         const std::optional<std::string>& bound_publication_id,
                                                         const ComicImportServices& services);


}  // namespace brelm
