// Where the notes store finds the comic pages of page notes in the running app: the comic page cache, and the page
// list of a publication's loaded content.
#pragma once

#include "db/note_images.hpp"

namespace brelm {

NotePageSources note_page_sources();

}  // namespace brelm
