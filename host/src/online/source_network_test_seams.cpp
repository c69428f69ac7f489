// Test build only: the process-wide name table of the source network seam.
#include "online/source_network_test_seams.hpp"

#include <mutex>

namespace brelm {
namespace {

std::mutex& seam_mutex() {
  static std::mutex m;
  return m;
}

std::optional<SourceNetworkSeam>& seam_slot() {
  static std::optional<SourceNetworkSeam> slot;
  return slot;
}

}  // namespace

void set_source_network_seam(std::optional<SourceNetworkSeam> seam) {
  std::lock_guard lock(seam_mutex());
  seam_slot() = std::move(seam);
}

std::optional<SourceNetworkSeam> source_network_seam() {
  std::lock_guard lock(seam_mutex());
  return seam_slot();
}

}  // namespace brelm
