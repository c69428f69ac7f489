// The local copy of the account's avatar: the image the server names is downloaded once into
// "reader-avatars/<account id>" below the data root, under the SHA-256 of its bytes, and the local path is what
// the account view and the account cache carry (the web view shows only local files). Never fails its caller: a
// failed download keeps the file cached before.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

inline constexpr std::string_view AVATAR_FOLDER = "reader-avatars";
inline constexpr std::size_t AVATAR_MAX_BYTES = 8'388'608;
inline constexpr std::uint64_t AVATAR_DECODE_MEMORY_LIMIT = 536'870'912;

std::filesystem::path account_avatar_folder(const std::filesystem::path& data_root, std::string_view account_id);

// The first regular file of the account's avatar folder that is not a leftover temporary file, or none.
std::optional<std::filesystem::path> find_cached_avatar(const std::filesystem::path& data_root,
                                                        std::string_view account_id);

// Downloads and stores the avatar; gives the cached file's path as text, the earlier cached file when the
// download or the storing fails, or none (no avatar, content that is no image). Blocking.
std::optional<std::string> cache_account_avatar(const AppState& state, const ReaderApiClient& client,
                                                std::string_view account_id, const std::optional<std::string>& avatar);

}  // namespace brelm
