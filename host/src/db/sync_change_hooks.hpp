// The sync hooks as the reading-data writers call them: a pair of function pointers that default to the real hooks
// of the sync store. The writers take it as their last argument so that a test can put a recorder in its place and
// see which changes were handed over, in which order, and that a rollback drops them with the rest.
#pragma once

#include "sync/sync_hooks.hpp"

namespace brelm {

struct SyncChangeHooks {
  decltype(&record_publication_change) publication_change = &record_publication_change;
  decltype(&record_shelf_change) shelf_change = &record_shelf_change;
};

}  // namespace brelm
