// Private image re-encoding and upload (see private_image.hpp).
#include "cloud/private_image.hpp"

#include <fstream>

#include "account/avatar_image.hpp"
#include "cloud/cloud_gate.hpp"
#include "cloud/transfer_files.hpp"
#include "platform/images.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

namespace fs = std::filesystem;

// Confines stored note image paths to their folder and turns a local picture into a private
// upload. The upload checks the session, reads the whole source within a size limit, passes the
// bytes through normalize_upload_image and sends only that result. Path resolution is a separate
// entry that sends nothing. Both report a broken rule with the error value built here.
LibraryError invalid() { return LibraryError::other(ANNOTATION_ATTACHMENT_INVALID); }

// Compares whole components, so /d/images2/a.png is not inside /d/images: the third component
// differs. The folder itself is refused too, since something must remain after the shared prefix.
bool inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  return p != path.end();
}

}  // namespace

LibraryResult<fs::path> resolve_note_image_path(const fs::path& data_root, std::string_view relative_path) {
  auto joined = resolve_transfer_path(data_root, relative_path);
  if (!joined) return joined.error();
  std::error_code ec;
  // resolve_transfer_path compares names only, so links are resolved on both sides before the
  // containment test. canonical also fails when the image or the folder does not exist.
  const fs::path image = fs::canonical(*joined, ec);
  if (ec) return LibraryError::io(ec);
  const fs::path folder = fs::canonical(data_root / "reader-notes" / "images", ec);
  if (ec) return LibraryError::io(ec);
  if (!inside(folder, image)) return invalid();
  return image;
}

LibraryResult<PrivateBlobResponse> upload_reader_private_image(const AppState& state, const TransferServices& services,
                                                               const std::string& blob_type,
                                                               const std::optional<std::string>& cloud_publication_id,
                                                               const fs::path& source_path) {
  auto session = require_cloud_session(state, services.tokens);
  if (!session) return session.error();
  std::error_code ec;
  if (!fs::is_regular_file(source_path, ec)) return LibraryError::missing_file();
  const auto length = fs::file_size(source_path, ec);
  if (ec) return LibraryError::io(ec);
  if (length > UPLOAD_IMAGE_SOURCE_MAX_BYTES) return invalid();
  std::ifstream in(source_path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken fails here instead of being passed on with zero
  // padding.
  if (!in || static_cast<std::uintmax_t>(in.gcount()) != length)
    return LibraryError::io("无法读取图片文件：" + source_path.string());
  auto jpeg = normalize_upload_image(bytes);
  if (!jpeg) return jpeg.error();
  auto client = build_reader_api_client(services.base_url);
  if (!client) return client.error();
  auto uploaded = upload_private_blob(*client, session->token, blob_type, *jpeg, "private-image.jpg", "image/jpeg",
                                      cloud_publication_id);
  if (!uploaded) return api_failure(uploaded.error());
  return std::move(*uploaded);
}

}  // namespace brelm
