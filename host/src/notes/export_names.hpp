// File names for exported publications: a safe stem from a title or file name (no characters a file system of
// another platform would refuse, no device names), the extension of a stored file, and the numbered alternatives
// used when a name is taken.
#pragma once

#include <string>
#include <string_view>

namespace brelm {

// At most 100 characters; control characters and < > : " / \ | ? * as "_"; white space trimmed and trailing dots
// and blanks removed; "Export" when nothing is left; a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 before the
// first dot) gets a leading "_".
std::string export_file_stem(std::string_view text);

// The extension an exported copy of a stored file keeps, lower-cased: "fb2.zip" for a name ending so, else the
// name's own extension, else "bin".
std::string export_extension(std::string_view stored_file_name);

// The `n`-th alternative of a file name: "{base} ({n}).{ext}" ("fb2.zip" counts as one extension), "{name} ({n})"
// for a name without one.
std::string numbered_file_name(std::string_view name, unsigned n);
// The `n`-th alternative of a folder name: "{name} ({n})".
std::string numbered_folder_name(std::string_view name, unsigned n);

}  // namespace brelm
