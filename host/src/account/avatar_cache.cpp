// Avatar download, recognition by leading bytes, validation by a full decode, content-addressed storing through a
// temporary sibling, and the clean-up that leaves one file per account.
#include "account/avatar_cache.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "core/json/json_text.hpp"
#include "platform/crypto.hpp"
#include "platform/images.hpp"
#include "platform/text.hpp"

namespace brelm {

namespace {

namespace fs = std::filesystem;

// Keeps a local copy of an account's avatar and hands back its path as text. cache_account_avatar
// runs the steps in order: resolve the address, download within the size limit, recognise the
// type, decode once as proof, then write a temporary file and rename it to the hash of its
// content. Other files in the folder are removed only after the new one is in place. When a step
// fails, the result is either the file kept earlier, through fall_back, or none, depending on the
// step.
enum class AvatarKind { png, jpeg, webp, other_image, unknown };

// substr clips to the available length, so input shorter than the head compares unequal instead of
// being read past its end.
bool starts_with(std::string_view bytes, std::string_view head) { return bytes.substr(0, head.size()) == head; }

AvatarKind recognise_avatar(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return AvatarKind::png;
  if (starts_with(b, "\xff\xd8\xff"sv)) return AvatarKind::jpeg;
  if (starts_with(b, "GIF89a") || starts_with(b, "GIF87a")) return AvatarKind::other_image;
  // The size test must come first, since substr throws when its offset lies beyond the end. Bytes
  // 4 to 7 hold the RIFF length and are skipped.
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return AvatarKind::webp;
  // The sv suffix keeps the zero bytes. As plain C strings, the first entry would shrink to "MM",
  // and the one that begins with a zero byte would become empty and match every input.
  static constexpr std::array<std::string_view, 8> OTHER = {
      "MM\x00\x2a"sv, "II\x2a\x00"sv, "DDS "sv, "BM"sv, "\x00\x00\x01\x00"sv, "#?RADIANCE"sv, "\x76\x2f\x31\x01"sv,
      "qoif"sv};
  for (auto sig : OTHER) {
    if (starts_with(b, sig)) return AvatarKind::other_image;
  }
  if (b.size() >= 12 && starts_with(b, "\x00\x00"sv) && b.substr(4, 8) == "ftypavif") return AvatarKind::other_image;
  // Covers P1 to P7, the headers of the netpbm formats.
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return AvatarKind::other_image;
  if (starts_with(b, "farbfeld")) return AvatarKind::other_image;
  return AvatarKind::unknown;
}

std::optional<std::string> fall_back(const AppState& state, std::string_view account_id) {
  auto found = find_cached_avatar(state.data_root, account_id);
  if (!found) return std::nullopt;
  return path_text(*found);
}

std::optional<std::string> download_avatar(const ReaderApiClient& client, const std::string& url) {
  ApiRequest request{client, HttpMethod::get, url, {}, std::nullopt, AVATAR_MAX_BYTES};
  auto response = send_api_request(request);
  if (!response) return std::nullopt;
  if (response->status < 200 || response->status > 299) return std::nullopt;
  if (auto length = response->header("Content-Length")) {
    std::uint64_t declared = 0;
    // stoull throws for text that is no number or does not fit; the header is then ignored and the
    // size of the received body decides.
    try {
      declared = std::stoull(*length);
    } catch (...) {
      declared = 0;
    }
    if (declared > AVATAR_MAX_BYTES) return std::nullopt;
  }
  // The received size is tested whatever the header said, and a body that was cut short is
  // dropped.
  if (!response->body_complete || response->body.empty() || response->body.size() > AVATAR_MAX_BYTES) {
    return std::nullopt;
  }
  return std::move(response->body);
}

bool write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error, such as a full disk, still shows in the
  // state returned below.
  out.close();
  return static_cast<bool>(out);
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void remove_other_files(const fs::path& folder, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // The path comparison works because keep was built from the same folder path that the iterator
    // puts before its entries.
    if (it->path() == keep || !it->is_regular_file(entry_ec)) continue;
    fs::remove(it->path(), entry_ec);
  }
}

// Account ids are the decimal text of a signed 64-bit id; anything else never names a folder.
bool is_account_id_text(std::string_view id) {
  // One leading minus is allowed: "-42" passes, while "-", "4a" and "../42" do not.
  std::string_view digits = id.starts_with('-') ? id.substr(1) : id;
  if (digits.empty() || digits.size() > 20) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A temporary file of an unfinished write holds unchecked, maybe partial bytes: never an avatar.
bool is_temporary_name(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with('.') || name.ends_with(".part");
}

}  // namespace

// Joins the id as given. The callers here test it with is_account_id_text first, since an id
// containing a separator could lead to another folder.
fs::path account_avatar_folder(const fs::path& data_root, std::string_view account_id) {
  return data_root / std::string(AVATAR_FOLDER) / std::string(account_id);
}

std::optional<fs::path> find_cached_avatar(const fs::path& data_root, std::string_view account_id) {
  if (!is_account_id_text(account_id)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(account_avatar_folder(data_root, account_id), ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code entry_ec;
    // Takes the first match in directory order, which is unspecified; the choice is clear only
    // because remove_other_files leaves a single file.
    if (it->is_regular_file(entry_ec) && !is_temporary_name(it->path())) return it->path();
  }
  return std::nullopt;
}

std::optional<std::string> cache_account_avatar(const AppState& state, const ReaderApiClient& client,
                                                std::string_view account_id,
                                                const std::optional<std::string>& avatar) {
  // No fall_back here: an account without an avatar gets none, even if an earlier picture is still
  // on disk.
  if (!avatar || trim_unicode_space(*avatar).empty() || !is_account_id_text(account_id)) return std::nullopt;
  auto url = resolve_avatar_url(client, *avatar);
  if (!url) return fall_back(state, account_id);
  auto bytes = download_avatar(client, *url);
  if (!bytes) return fall_back(state, account_id);

  const AvatarKind kind = recognise_avatar(*bytes);
  // Bytes of no known type give no avatar, while a known image type that is not stored here keeps
  // the earlier file.
  if (kind == AvatarKind::unknown) return std::nullopt;
  if (kind == AvatarKind::other_image) return fall_back(state, account_id);
  const ImageFormat format = kind == AvatarKind::png ? ImageFormat::Png
                             : kind == AvatarKind::jpeg ? ImageFormat::Jpeg
                                                        : ImageFormat::Webp;
  // Decoded only to prove the bytes are a whole image; the pixels are dropped.
  if (!decode_image(*bytes, format, DecodeLimits{0, AVATAR_DECODE_MEMORY_LIMIT})) return std::nullopt;

  const std::string hash = sha256_hex(*bytes);
  const std::string extension = kind == AvatarKind::png ? "png" : kind == AvatarKind::jpeg ? "jpg" : "webp";
  const fs::path folder = account_avatar_folder(state.data_root, account_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  const fs::path final_path = folder / (hash + "." + extension);

  // The name is the hash of the content, so a file that already exists under it stands for the
  // same bytes and is not written again.
  if (!is_regular(final_path)) {
    // The temporary file lies in the same folder so that the rename stays within one file system.
    // The dot and ".part" make find_cached_avatar pass over it, and the uuid keeps two writers of
    // the same picture apart.
    const fs::path part = folder / ("." + hash + "-" + new_uuid_v4() + ".part");
    if (!write_bytes(part, *bytes)) return std::nullopt;
    fs::rename(part, final_path, ec);
    // A failed rename still counts as success when the final file is there, as another call may
    // have stored the same picture meanwhile.
    if (ec && !is_regular(final_path)) {
      std::error_code remove_ec;
      fs::remove(part, remove_ec);
      return fall_back(state, account_id);
    }
  }
  // Runs last, so a failed write or rename leaves the earlier avatar on disk. It also clears
  // left-over temporary files.
  remove_other_files(folder, final_path);
  return path_text(final_path);
}

}  // namespace brelm
