// The book import commands: "import_books" (e-books only), "import_publications" (e-books and ZIP or CBZ comics)
// and the book road of "import_comic_directories", each answering one ImportResult per path, in order. Paths come
// from the page, so each must pass the "is granted" check (given by a native dialog or a drop) before it is read.
#pragma once

#include <filesystem>
#include <functional>

#include "app/command_registry.hpp"

namespace brelm {

using PathGrantCheck = std::function<bool(const std::filesystem::path&)>;

inline constexpr const char* PATH_NOT_GRANTED = "文件不存在或无法访问";

// Paths inside the data root are always accepted; others only when `is_granted` says so. Without a check only
// paths inside the data root pass.
void add_import_commands(CommandRegistry& r, PathGrantCheck is_granted = {});

}  // namespace brelm
