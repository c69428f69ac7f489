// The cloud-trash restore of a publication's history (see cloud_history_restore.hpp).
#include "cloud/cloud_history_restore.hpp"

#include "db/library_database.hpp"
#include "reader_api/transfer_requests.hpp"
#include "sync/publication_bindings.hpp"

namespace brelm {

// Brings a cloud publication back in two stages: the server's restore request first, then the
// local rebinding in one immediate transaction. The account is compared before the request, so a
// switch of account leaves both sides untouched. A failed request ends the call before the
// database is opened, and its error is passed on as the bare key.
LibraryResult<void> restore_cloud_publication(const AppState& state, const AccountTokenStore& tokens,
                                              std::string_view base_url, std::string_view account_id,
                                              std::string_view cloud_publication_id,
                                              std::string_view local_publication_id) {
  auto session = require_account_session(state, tokens);
  if (!session) return session.error();
  if (session->account_id != account_id) return LibraryError::other("ACCOUNT_SWITCHED");
  auto client = build_reader_api_client(base_url);
  if (!client) return client.error();
  if (auto restored = request_publication_restore(*client, session->token, cloud_publication_id); !restored)
    return LibraryError::other(restored.error().error_key);
  auto db = open_connection(state);
  if (!db) return db.error();
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  if (auto bound = restore_publication_binding(*db, account_id, local_publication_id, cloud_publication_id); !bound)
    return bound.error();
  // The binding lasts only through this commit; the error return above leaves without reaching it.
  return tx->commit();
}

}  // namespace brelm
