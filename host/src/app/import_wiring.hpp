// Connects the imports to the services they call in other modules: the re-import overwrite and the history merge
// of the library database, the comic import for ZIP/CBZ books and the book import for EPUB/PDF comics, and the comic
// import's neighbours that the cloud's comic install asks for. Called once at start-up (and by tests that drive a
// full import) before any import runs.
#pragma once

#include "commands/import_decision_commands.hpp"
#include "library/comic_import.hpp"

namespace brelm {

void wire_import_services();
// The neighbours of the comic import in the running app, for imports into `state`'s library.
ComicImportServices comic_import_services(const AppState& state);

// The imports and history services the decision commands repeat an import with.
ImportDecisionServices import_decision_services();

}  // namespace brelm
