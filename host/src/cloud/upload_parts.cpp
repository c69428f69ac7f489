// Shared steps of the uploads (see upload_parts.hpp).
#include "cloud/upload_parts.hpp"

#include <algorithm>

#include "cloud/transfer_files.hpp"
#include "cloud/transfer_runs.hpp"
#include "platform/crypto.hpp"

namespace brelm {

// Gives the upload runners a go or stop decision, the byte range of a part and the digest of that
// range. The decision tests shutdown first, which is a quiet stop whatever the account or the task
// row says, then the account, then the stored state.
LibraryResult<Check> check_transfer_running(const TransferRun& run, bool any_state_stops) {
  if (transfer_runners_stopping()) return Check::stop;
  if (auto owner = require_transfer_account(run.state, run.account_id); !owner) return owner.error();
  auto state = load_transfer_state(run.state, run.task_id);
  if (!state) return state.error();
  if (*state == "RUNNING") return Check::go_on;
  if (any_state_stops || *state == "PAUSED" || *state == "CANCELLED") return Check::stop;
  return LibraryError::other(TRANSFER_STATE_CONFLICT);
}

PartPlan plan_part(std::uint64_t number, std::uint64_t chunk, std::uint64_t total) {
  // With chunk 4 and total 10, part 3 starts at 8 and gets min(4, 2) = 2 bytes. The number must
  // lie within the part count, because the unsigned total - start would wrap past the end.
  const std::uint64_t start = (number - 1) * chunk;
  return {number, start, std::min(chunk, total - start)};
}

LibraryResult<std::string> hash_part(std::ifstream& file, const PartPlan& part) {
  // One stream serves part after part, and a fail flag left by an earlier read would make the seek
  // fail.
  file.clear();
  file.seekg(static_cast<std::streamoff>(part.start));
  if (!file) return LibraryError::io("无法定位上传文件");
  std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(part.size, VERIFY_BUFFER_BYTES)), '\0');
  Sha256 digest;
  for (std::uint64_t left = part.size; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    file.read(block.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(file.gcount()) != n) return LibraryError::io("上传文件比预期短");
    digest.update(block.data(), n);
    left -= n;
  }
  return digest.hex_digest();
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace brelm
