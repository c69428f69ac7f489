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

// The check in two halves: which publications to judge (the library folder and the list) is read now, at the
// check's place in the start-up, before the interrupted transfers are recovered: recovery ends uploads, and a
// publication whose upload was running when the last run ended is left alone by this start's check. Judging every
// file (with a large library most of the cost) is handed back, to run on another thread.
using ResourceCheckRun = std::function<LibraryResult<std::uint64_t>()>;
LibraryResult<ResourceCheckRun> begin_resource_check(const AppState& state, RefreshPageNoteImages refresh_note_images);

// The whole check at once, refreshing no note images.
LibraryResult<std::uint64_t> clean_up_library_resources(const AppState& state);

}  // namespace brelm
