// The library window's cover commands: "save_publication_cover" (image bytes from the page, also the rendered
// first page of a PDF) and "set_publication_cover_from_path" (an image file the user picked).
#pragma once

#include <filesystem>
#include <functional>

#include "app/command_registry.hpp"

namespace brelm {

// Whether the user handed this path to this process (a native dialog or a drop); the shell keeps these grants.
using PathGrantCheck = std::function<bool(const std::filesystem::path&)>;

inline constexpr const char* COVER_PATH_NOT_GRANTED = "所选封面文件未经授权";

// Registers both commands. A picked cover path outside the data root is accepted only when `is_granted` says so.
void add_cover_commands(CommandRegistry& r, PathGrantCheck is_granted);
// The same with no grants known: only paths inside the data root are accepted.
void add_cover_commands(CommandRegistry& r);

}  // namespace brelm
