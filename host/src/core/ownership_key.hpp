// The error key shared by the library's comic install and the cloud transfers when a publication or task belongs to
// someone else (another account, or another publication holding the same file name). One definition, so that a
// file that needs both sides can include both.
#pragma once

namespace brelm {

inline constexpr const char* OWNERSHIP_CONFLICT = "OWNERSHIP_CONFLICT";

}  // namespace brelm
