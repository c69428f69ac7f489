// The file manager on Linux desktops: the default application for the folder's file:// URI, as GIO finds it from
// the desktop's MIME associations. The launch returns once the handler is started.
#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <string>

namespace brelm {

LibraryResult<void> open_folder_in_file_manager(const std::filesystem::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid folder path";
    g_clear_error(&error);
    return LibraryError::other(std::move(text));
  }
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) {
    std::string text = error ? error->message : "no file manager";
    g_clear_error(&error);
    return LibraryError::other(std::move(text));
  }
  return {};
}

}  // namespace brelm
