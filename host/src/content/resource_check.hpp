// The start-up check of the managed files: publications whose stored file went missing or broken (an empty file,
// a folder or link in its place, a comic whose manifest is invalid or whose volume packages are gone) have what is
// left of their folder removed and their stored file marked unavailable, which the library window reports once. A
// book file whose size is not the one recorded, or whose folder is a link that leads out of the library, is only
// marked: its folder (a chosen cover with it) stays.
// A publication that is open, being modified or exported, being transferred, or that shares its folder with
// another publication is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

// Brings the note images of the publication's page notes up to date from its comic pages while they can still be
// read (the notes store's refresh, with no sync change and stopping at the first failure).
using RefreshPageNoteImages = std::function<LibraryResult<void>(const AppState&, const std::string& publication_id)>;

// The number of publications marked unavailable. Ends early only when the library folder cannot be resolved or a
// database step fails; every other failure skips the publication concerned.
LibraryResult<std::uint64_t> clean_up_library_resources(const AppState& state,
                                                        const RefreshPageNoteImages& refresh_note_images);

// The start-up step in the form the setup sequence takes; refreshes no note images until the notes store provides
// its refresh (pass it to the overload above then).
LibraryResult<std::uint64_t> clean_up_library_resources(const AppState& state);

}  // namespace brelm
