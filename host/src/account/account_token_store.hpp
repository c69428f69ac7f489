// The session-token store of the reader account: one credential-store entry per account id (service name = the
// application identifier, user name = the account id, secret = the token as given). Nothing is cached: every read
// goes to the store, so a logout or a new login is seen at once everywhere. The store's own errors never reach a
// caller; they become the fixed texts below.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

inline constexpr std::string_view TOKEN_ACCOUNT_ID_INVALID = "账号标识无效";
inline constexpr std::string_view TOKEN_STORE_UNAVAILABLE = "系统凭证服务暂时不可用";
inline constexpr std::string_view TOKEN_INVALID = "登录凭证无效";
inline constexpr std::string_view TOKEN_SAVE_FAILED = "登录凭证保存失败";
inline constexpr std::string_view TOKEN_DELETE_FAILED = "登录凭证删除失败";
inline constexpr std::string_view READER_LOGIN_FORBIDDEN = "READER_LOGIN_FORBIDDEN";
inline constexpr std::size_t MAX_ACCOUNT_ID_BYTES = 128;

// The operating system's credential store, one secret per (service, account). Implementations: the Secret
// Service through libsecret, and an in-memory store for tests.
class CredentialStore {
 public:
  enum class Removal { removed, missing, failed };
  struct Lookup {
    bool failed = false;                // the store could not answer
    std::optional<std::string> secret;  // none: no such entry
  };

  virtual ~CredentialStore() = default;
  // False when the store cannot address an entry for this account.
  virtual bool can_open(std::string_view service, std::string_view account) = 0;
  virtual bool store(std::string_view service, std::string_view account, std::string_view secret) = 0;
  virtual Lookup lookup(std::string_view service, std::string_view account) = 0;
  virtual Removal remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the desktop session (GNOME Keyring, KWallet) through libsecret.
std::shared_ptr<CredentialStore> secret_service_credential_store();

// Secrets in a map; for tests. `refuse_accounts` makes `can_open` fail, `fail_writes` makes `store` fail.
class MemoryCredentialStore : public CredentialStore {
 public:
  bool can_open(std::string_view service, std::string_view account) override;
  bool store(std::string_view service, std::string_view account, std::string_view secret) override;
  Lookup lookup(std::string_view service, std::string_view account) override;
  Removal remove(std::string_view service, std::string_view account) override;

  bool refuse_accounts = false;
  bool fail_writes = false;
  bool fail_reads = false;
  int calls = 0;  // every call into the store

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

class AccountTokenStore {
 public:
  explicit AccountTokenStore(std::shared_ptr<CredentialStore> store);

  // Refuses a blank token ("登录凭证无效") before it touches the store; the token is kept untrimmed.
  LibraryResult<void> write_stored_token(std::string_view account_id, std::string_view token) const;
  // None for a missing entry, a blank secret or any failure of the read.
  LibraryResult<std::optional<std::string>> read_stored_token(std::string_view account_id) const;
  // As `read_stored_token`, but a store that could not answer fails with TOKEN_STORE_UNAVAILABLE instead of
  // reading as no token, so that the sync pass can retry instead of treating it as a lost session.
  LibraryResult<std::optional<std::string>> read_stored_token_checked(std::string_view account_id) const;
  // A missing entry counts as deleted.
  LibraryResult<void> delete_stored_token(std::string_view account_id) const;

 private:
  LibraryResult<void> open_token_entry(std::string_view account_id) const;
  std::shared_ptr<CredentialStore> store_;
};

// The store of this installation: the Secret Service.
AccountTokenStore system_account_token_store();

// Never fails: no account id, or any error, gives no token (without an account id the store is not asked).
std::optional<std::string> read_stored_token_quietly(const AccountTokenStore& store,
                                                     const std::optional<std::string>& account_id);

struct AccountSession {
  std::string account_id;
  std::string token;
};

// The active account of the account cache with its stored token; "READER_LOGIN_FORBIDDEN" when nobody is signed
// in or the account has no token.
LibraryResult<AccountSession> require_account_session(const AppState& state, const AccountTokenStore& store);

}  // namespace brelm
