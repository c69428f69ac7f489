// The token store's checks and error texts over a credential store, the in-memory store, and the pairing of the
// active account with its token.
#include "account/account_token_store.hpp"

#include "config/app_config.hpp"
#include "db/library_database.hpp"
#include "db/sync_client_state.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

// Checks account ids and tokens before the credential store is used, and turns what the store
// reports into the fixed error texts. The AccountTokenStore operations pass through
// open_token_entry first, which also rules out a null store, so the calls after it may use store_
// directly. require_account_session joins the account cache in the database with this store: the
// active id comes first, then its token. MemoryCredentialStore implements the same store interface
// over a map and takes one mutex in each call.
bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

LibraryError other(std::string_view text) { return LibraryError::other(std::string(text)); }

}  // namespace

bool MemoryCredentialStore::can_open(std::string_view, std::string_view) {
  std::lock_guard lock(mutex_);
  ++calls;
  return !refuse_accounts;
}

bool MemoryCredentialStore::store(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++calls;
  if (fail_writes) return false;
  // Assigning through the index replaces an earlier secret of the same pair, so a second sign-in
  // leaves one entry, not two.
  secrets_[{std::string(service), std::string(account)}] = std::string(secret);
  return true;
}

CredentialStore::Lookup MemoryCredentialStore::lookup(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls;
  // A failed read and a missing entry differ only in the flag: true with no secret here, false
  // with no secret from the default Lookup below.
  if (fail_reads) return {true, std::nullopt};
  auto it = secrets_.find({std::string(service), std::string(account)});
  if (it == secrets_.end()) return {};
  return {false, it->second};
}

// The erase count of 1 or 0 decides between removed and missing; this store never reports failed.
CredentialStore::Removal MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls;
  return secrets_.erase({std::string(service), std::string(account)}) ? Removal::removed : Removal::missing;
}

AccountTokenStore::AccountTokenStore(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}

LibraryResult<void> AccountTokenStore::open_token_entry(std::string_view account_id) const {
  // The limit counts bytes, not characters: an id of 128 bytes passes and one of 129 is refused.
  if (account_id.size() > MAX_ACCOUNT_ID_BYTES || is_blank(account_id)) return other(TOKEN_ACCOUNT_ID_INVALID);
  if (!store_ || !store_->can_open(APP_IDENTIFIER, account_id)) return other(TOKEN_STORE_UNAVAILABLE);
  return {};
}

LibraryResult<void> AccountTokenStore::write_stored_token(std::string_view account_id, std::string_view token) const {
  // The token is judged first, so a blank token together with a bad account id reports
  // TOKEN_INVALID.
  if (is_blank(token)) return other(TOKEN_INVALID);
  if (auto opened = open_token_entry(account_id); !opened) return opened.error();
  if (!store_->store(APP_IDENTIFIER, account_id, token)) return other(TOKEN_SAVE_FAILED);
  return {};
}

LibraryResult<std::optional<std::string>> AccountTokenStore::read_stored_token(std::string_view account_id) const {
  if (auto opened = open_token_entry(account_id); !opened) return opened.error();
  auto found = store_->lookup(APP_IDENTIFIER, account_id);
  // A failed lookup is folded into "no token" here; only the errors of open_token_entry reach the
  // caller as errors.
  if (found.failed || !found.secret || is_blank(*found.secret)) return std::optional<std::string>();
  return std::move(found.secret);
}

LibraryResult<std::optional<std::string>> AccountTokenStore::read_stored_token_checked(
    std::string_view account_id) const {
  if (auto opened = open_token_entry(account_id); !opened) return opened.error();
  auto found = store_->lookup(APP_IDENTIFIER, account_id);
  if (found.failed) return other(TOKEN_STORE_UNAVAILABLE);
  if (!found.secret || is_blank(*found.secret)) return std::optional<std::string>();
  return std::move(found.secret);
}

LibraryResult<void> AccountTokenStore::delete_stored_token(std::string_view account_id) const {
  if (auto opened = open_token_entry(account_id); !opened) return opened.error();
  if (store_->remove(APP_IDENTIFIER, account_id) == CredentialStore::Removal::failed) {
    return other(TOKEN_DELETE_FAILED);
  }
  return {};
}

AccountTokenStore system_account_token_store() { return AccountTokenStore(secret_service_credential_store()); }

std::optional<std::string> read_stored_token_quietly(const AccountTokenStore& store,
                                                     const std::optional<std::string>& account_id) {
  if (!account_id) return std::nullopt;
  auto token = store.read_stored_token(*account_id);
  if (!token) return std::nullopt;
  return std::move(*token);
}

LibraryResult<AccountSession> require_account_session(const AppState& state, const AccountTokenStore& store) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto account_id = active_account_id(*db);
  if (!account_id) return account_id.error();
  // The result can succeed while the optional inside it is empty. That means no account is active,
  // so the store is not asked.
  if (!*account_id) return other(READER_LOGIN_FORBIDDEN);
  auto token = store.read_stored_token(**account_id);
  if (!token) return token.error();
  if (!*token) return other(READER_LOGIN_FORBIDDEN);
  return AccountSession{std::move(**account_id), std::move(**token)};
}

}  // namespace brelm
