// The share picture's checks and its write.
#include "notes/share_image.hpp"

#include <filesystem>

#include "platform/crypto.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace fs = std::filesystem;

// Validates a Base64 picture and its target path, then writes the decoded bytes to that path. Each
// check returns at its first failure, so nothing is written unless all have passed. The text size
// is tested before decoding to bound the memory spent on it, and the grant for the path is asked
// just before the write.
LibraryResult<void> save_share_image(std::string_view path_text, std::string_view base64_data,
                                     const std::function<bool(const fs::path&)>& granted) {
  if (base64_data.size() > SHARE_IMAGE_MAX_BASE64) return LibraryError::other("分享图片数据过大");
  auto bytes = base64_decode(base64_data);
  if (!bytes) return LibraryError::other("分享图片数据无效");
  const fs::path path(path_text);
  if (!path.is_absolute()) return LibraryError::other("分享图片必须保存到绝对路径");
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != ".png") return LibraryError::other("分享图片必须使用 .png 扩展名");
  // Still needed after the limit on the text: 41,943,040 Base64 characters can decode to
  // 31,457,280 bytes, above the 20,971,520 allowed.
  if (bytes->size() > SHARE_IMAGE_MAX_BYTES) return LibraryError::other("分享图片不能超过 20 MiB");
  static constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
  if (!std::string_view(*bytes).starts_with(PNG_SIGNATURE)) return LibraryError::other("分享图片不是有效的 PNG 文件");
  const fs::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return LibraryError::other("分享图片保存目录无效");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return LibraryError::other("分享图片保存目录不存在");
  if (!granted(path)) return LibraryError::other(SHARE_IMAGE_NOT_GRANTED);
  // Written through a temporary sibling: a failed write leaves the file that was there.
  auto written = write_file_atomic(path, *bytes);
  if (!written) return LibraryError::other(written.error().detail());
  return {};
}

}  // namespace brelm
