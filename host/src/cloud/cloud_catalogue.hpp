// What the library does with the cloud catalogue besides listing it: caching the covers of cloud publications,
// moving a cloud publication into the cloud trash, and taking it out again for a publication that is back in the
// library. Each database step opens its own connection; no lock is held across a request to the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "account/account_token_store.hpp"
#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

inline constexpr const char* COVER_CACHE_INVALID = "COVER_CACHE_INVALID";
// Covers downloaded per call, and the size of one.
inline constexpr std::size_t COVER_CACHE_BATCH = 8;
inline constexpr std::size_t COVER_CACHE_MAX_BYTES = std::size_t{8} << 20;
// Pixel count above which a downloaded cover is refused from its header alone, before anything is decoded.
inline constexpr std::uint64_t COVER_CACHE_MAX_PIXELS = 100'000'000;

// Lets queued cover uploads move on, then downloads up to 8 missing cloud covers of the signed-in account into
// "cloud-covers/<account>/<blob>.jpg". A failed cover is recorded and the call goes on; returns how many files
// were written.
LibraryResult<std::int64_t> cache_cloud_publication_covers(const AppState& state, const AccountTokenStore& tokens,
                                                           std::string_view base_url);

// Moves the cloud publication into the cloud trash and marks its catalogue row "TRASHED"; refused with
// TRANSFER_IN_PROGRESS while an upload or download of it is open. Errors carry the bare key.
LibraryResult<void> delete_reader_cloud_publication(const AppState& state, const AccountTokenStore& tokens,
                                                    std::string_view base_url, std::string_view cloud_publication_id);

// Takes the cloud publication out of the trash for `expected_account_id` (ACCOUNT_SWITCHED when another account is
// signed in), then gives the local publication back its local ownership and its binding.
LibraryResult<void> restore_cloud_publication(const AppState& state, const AccountTokenStore& tokens,
                                              std::string_view base_url, std::string_view expected_account_id,
                                              std::string_view cloud_publication_id,
                                              std::string_view local_publication_id);

}  // namespace brelm
