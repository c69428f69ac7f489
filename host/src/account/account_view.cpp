// Account view building and the online and local account reads. The online read stores nothing unless the active
// account and its token are still the ones it started with, and marks the account only when the refused token is
// still the stored one, so a sign-in that completes meanwhile is never disturbed.
#include "account/account_view.hpp"

#include <optional>
#include <thread>

#include "account/avatar_cache.hpp"
#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "db/sync_client_state.hpp"
#include "reader_api/account_requests.hpp"
#include "account/account_cache.hpp"

namespace brelm {

namespace {

// Builds the account view from the server's answers or from the cached row, and decides which of
// the two the caller gets. load_local_account uses the database alone: active id, refused flag,
// then read_cached_account. get_reader_account adds the token and the network: it remembers the id
// and token it began with, fetches both payloads, checks them against this account and device,
// caches the avatar, and reads id and token again before it updates the cached row. It takes no
// lock itself, so that second read is what notices a sign-in or sign-out made meanwhile.
constexpr std::string_view ACTIVE_PROFILE_SQL =
    "SELECT display_name, avatar_url, permissions_json FROM reader_account_cache "
    "WHERE account_id = ?1 AND is_active = 1";

struct CachedRow {
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::string permissions_json;
};

// All or nothing: an empty array gives an empty list, while ["a", 1], an object or text that is
// not JSON gives none. A damaged snapshot is therefore never mistaken for a shorter list of
// permissions.
std::optional<std::vector<std::string>> parse_permissions(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : parsed->as_array()) {
    if (!item.is_string()) return std::nullopt;
    out.emplace_back(item.as_string());
  }
  return out;
}

LibraryError key_error(const ReaderApiError& e) { return LibraryError::other(e.error_key); }

}  // namespace

// DEVICE_REVOKED is not among these keys; get_reader_account tests for it separately so that it
// can record that reason instead of the default one.
bool is_session_refusal(std::string_view key) {
  return key == "TOKEN_INVALID" || key == "TOKEN_EXPIRED" || key == "SESSION_INVALID" || key == "SESSION_EXPIRED" ||
         key == "SESSION_NOT_FOUND";
}

ReaderAccountDto build_account_dto(const ReaderUserProfile& profile, const ReaderMe& me, bool offline) {
  FreshAccountFacts facts;
  facts.account_id = account_id_of(profile);
  facts.user_name = profile.user_name;
  facts.nick_name = profile.nick_name;
  facts.email = profile.email;
  // Expects a local file path in profile.avatar: get_reader_account puts the cached file's path
  // there before it calls this.
  if (profile.avatar) facts.avatar_path = std::filesystem::path(*profile.avatar);
  facts.profile_bio = profile.profile_bio;
  facts.permissions = me.permissions;
  facts.sync_enabled = me.sync_enabled;
  facts.can_auto_sync = me.can_auto_sync;
  facts.quota_bytes = me.quota_bytes;
  facts.used_bytes = me.used_bytes;
  facts.reserved_bytes = me.reserved_bytes;
  return fresh_reader_account(std::move(facts), offline);
}

LibraryResult<ReaderAccountDto> read_cached_account(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto row = db->query_optional(
      ACTIVE_PROFILE_SQL,
      [](const Row& r) { return CachedRow{r.optional_text(0), r.optional_text(1), r.text(2)}; },
      std::string(account_id));
  if (!row) return row.error();
  // The query also asks for is_active = 1, so an account that was signed out or replaced since the
  // caller read its id ends here too.
  if (!*row) return signed_out_reader_account();
  auto permissions = parse_permissions((*row)->permissions_json);
  if (!permissions) return LibraryError::other(PERMISSIONS_CORRUPT_TEXT);
  std::optional<std::filesystem::path> avatar;
  // Despite the column's name, get_reader_account stores the path of the cached file in it, hence
  // the conversion to a path.
  if ((*row)->avatar_url) avatar = std::filesystem::path(*(*row)->avatar_url);
  return cached_reader_account(std::string(account_id), std::move((*row)->display_name), std::move(avatar),
                               std::move(*permissions));
}

LibraryResult<ReaderAccountDto> load_local_account(const AppState& state) {
  auto account_id = load_active_account_id(state);
  if (!account_id) return account_id.error();
  if (!*account_id) return signed_out_reader_account();
  // The flag is tested here because a refused account can still be the active one, and
  // read_cached_account does not look at the flag.
  auto marked = load_account_auth_required(state, **account_id);
  if (!marked) return marked.error();
  if (*marked) return signed_out_reader_account();
  return read_cached_account(state, **account_id);
}

ReaderApiResult<std::pair<ReaderUserProfile, ReaderMe>> fetch_account_profile(const ReaderApiClient& client,
                                                                              const std::string& token) {
  // Both requests run at once. The reader status runs on a thread that is always joined before this returns, even
  // when the profile failed first: a thread left to finish by itself could still be inside the HTTP layer when the
  // process shuts down. The wait is bounded by the client's own connect and request time-outs.
  std::optional<ReaderApiResult<ReaderMe>> me;
  std::thread status_thread([&me, &client, &token] { me.emplace(fetch_reader_me(client, token)); });
  auto profile = fetch_user_info(client, token);
  // The join also makes the status readable: the thread has filled it by now, so it can be
  // dereferenced below without a test of the optional.
  status_thread.join();
  if (!profile) return profile.error();
  if (!*me) return me->error();
  return std::pair<ReaderUserProfile, ReaderMe>(std::move(*profile), std::move(**me));
}

LibraryResult<ReaderAccountDto> get_reader_account(const AppState& state, const AccountServices& services) {
  auto account_id_r = load_active_account_id(state);
  if (!account_id_r) return account_id_r.error();
  if (!*account_id_r) return signed_out_reader_account();
  const std::string account_id = **account_id_r;

  auto token_r = services.tokens.read_stored_token(account_id);
  if (!token_r) return token_r.error();
  if (!*token_r) {
    if (auto marked = mark_account_auth_required(state, account_id); !marked) return marked.error();
    return signed_out_reader_account();
  }
  // This copy and the id above are what the later reads are compared with.
  const std::string token = **token_r;
  auto marked = load_account_auth_required(state, account_id);
  if (!marked) return marked.error();
  // A flagged account makes no request at all; a new sign-in clears the flag.
  if (*marked) return signed_out_reader_account();

  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();
  auto fetched = fetch_account_profile(*client, token);
  if (!fetched) {
    const ReaderApiError& e = fetched.error();
    // Tested before the refusal keys, so an error marked retryable never flags the account.
    if (e.retryable) {
      auto cached = read_cached_account(state, account_id);
      if (!cached) return cached.error();
      // Only these two keys count as offline. Another retryable failure also gives the cached
      // view, but with offline set to false.
      cached->offline = e.error_key == "NETWORK_ERROR" || e.error_key == "SERVER_UNREACHABLE";
      return cached;
    }
    // A device the account removed is signed out as a lost session is: signing in again brings it back.
    const bool device_removed = e.error_key == DEVICE_REVOKED_KEY;
    if (is_session_refusal(e.error_key) || device_removed) {
      // A sign-in may have replaced the token while the request ran. If token A was refused and B
      // is stored now, the refusal says nothing about B: the flag is left alone, though this call
      // still returns the signed-out view.
      auto again = services.tokens.read_stored_token(account_id);
      if (!again) return again.error();
      if (*again && **again == token) {
        auto m = device_removed ? mark_account_auth_required(state, account_id, DEVICE_REVOKED_KEY)
                                : mark_account_auth_required(state, account_id);
        if (!m) return m.error();
      }
      return signed_out_reader_account();
    }
    return key_error(e);
  }

  auto& [profile, me] = *fetched;
  auto client_id = ensure_sync_client(state);
  if (!client_id) return client_id.error();
  // The answers come from two separate requests, so they are tied together here: the profile must
  // belong to this account, the status must name the same user, and its device must be this
  // installation's client id. One mismatch ends the call before the avatar or the row is touched.
  if (account_id_of(profile) != account_id || me.user_id != profile.id || me.device_id != *client_id) {
    return LibraryError::other("ACCOUNT_DEVICE_MISMATCH");
  }
  // The download can take a while, so it comes before the second read of id and token. Its result
  // replaces the server's value even when it is none, and both the cached row and the returned
  // view are given that result.
  profile.avatar = cache_account_avatar(state, *client, account_id, profile.avatar);
  const std::string display_name = account_display_name(profile.nick_name, profile.user_name);

  auto active_again = load_active_account_id(state);
  if (!active_again) return active_again.error();
  auto token_again = services.tokens.read_stored_token(account_id);
  if (!token_again) return token_again.error();
  // The id alone would not be enough: signing out and in again with the same account leaves the id
  // equal while the token can differ.
  if (*active_again != std::optional<std::string>(account_id) || *token_again != std::optional<std::string>(token)) {
    return LibraryError::other("ACCOUNT_SWITCHED");
  }
  // The comparison above and these writes are separate steps, so a switch can still fall between
  // them; each update then refuses by itself.
  if (auto r = update_account_permissions(state, account_id, me.permissions); !r) return r.error();
  if (auto r = update_account_profile_cache(state, account_id, display_name, profile.avatar); !r) return r.error();
  return build_account_dto(profile, me, false);
}

}  // namespace brelm
