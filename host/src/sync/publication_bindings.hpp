// Bindings of local publications to the account's cloud publications (`reader_publication_binding`): binding a
// local publication to a cloud id, moving it from an earlier cloud id with the transfer work of that id, and
// restoring the binding a deleted publication had when it comes back into the library. Caller's transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The text of a restore for a publication that is not in the library.
inline constexpr const char* LOCAL_PUBLICATION_NOT_FOUND_TEXT = "LOCAL_PUBLICATION_NOT_FOUND";

// What a binding keeps of the local publication.
struct LocalPublicationIdentity {
  std::string id;
  std::optional<std::string> content_hash;
  std::optional<std::string> content_fingerprint;
  std::optional<std::int64_t> fingerprint_version;
};

// The publication with the content hash of its source asset, or none when it is not in the library.
LibraryResult<std::optional<LocalPublicationIdentity>> load_local_publication_identity(LibraryDatabase& db,
                                                                                       std::string_view id);

// Binds the local publication to `cloud_id` for the account, taking it away from the account's other bindings.
LibraryResult<void> upsert_publication_binding(LibraryDatabase& db, std::string_view account_id,
                                               const LocalPublicationIdentity& local, std::string_view cloud_id);
// The same, moving transfer tasks of an earlier cloud id of the publication to the new one and dropping the earlier
// binding once it has no local publication.
LibraryResult<void> rebind_cloud_publication(LibraryDatabase& db, std::string_view account_id,
                                             const LocalPublicationIdentity& local, std::string_view cloud_id);
// The binding of a publication restored under the cloud id it had, with the changes parked for that cloud id
// applied; LOCAL_PUBLICATION_NOT_FOUND_TEXT when the publication is not in the library.
// The book's shelf memberships, reading position and notes queued again: they went up under a cloud id the server
// refused (it holds the book under another), and reach the one it named with the next push.
LibraryResult<void> announce_publication_data_again(LibraryDatabase& db, std::string_view account_id,
                                                    std::string_view publication_id);

LibraryResult<void> restore_publication_binding(LibraryDatabase& db, std::string_view account_id,
                                                std::string_view publication_id, std::string_view cloud_id);

}  // namespace brelm
