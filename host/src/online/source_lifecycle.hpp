// Configured sources created, changed and removed: the save checks kind, name and configuration against the rules
// of the kind and the shape of a new secret, writes the row and commits the secret as a new revision; the delete
// hides the source at once, asks its unfinished tasks to cancel and removes the source, its secrets and its tasks'
// staging as soon as none of its tasks is unfinished.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "core/records/online_records.hpp"
#include "online/online_import_env.hpp"

namespace brelm {

LibraryResult<OnlineImportSourceDto> save_online_import_source(const OnlineImportEnv& env,
                                                               const SaveOnlineImportSourceInput& input);
LibraryResult<void> delete_online_import_source(const OnlineImportEnv& env, const std::string& source_id);
// True when the source is gone (now or before); false while it is not DELETING or still has unfinished tasks.
LibraryResult<bool> finish_source_deletion(const OnlineImportEnv& env, const std::string& source_id);

// A UUID in any of its written forms (32 hex digits, hyphenated, braced, "urn:uuid:"), either letter case.
bool parses_as_uuid(std::string_view text);

}  // namespace brelm
