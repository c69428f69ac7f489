// What the book and the comic package uploads share: the task check made before every step that sends something,
// the part plan of a file whose part size the server dictates, and the hash of one part (read from the file in
// blocks; the part is then streamed from the file as it is sent).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "cloud/transfer_run.hpp"
#include "cloud/transfer_store.hpp"

namespace brelm {

// On with the work, or a quiet stop (the task was paused or cancelled).
enum class Check { go_on, stop };

// OWNERSHIP_CONFLICT when another account is active. PAUSED (and CANCELLED unless `cancelled_stops_too` is off)
// is a stop; another state than RUNNING is TRANSFER_STATE_CONFLICT, or a stop when `any_state_stops`.
LibraryResult<Check> check_transfer_running(const TransferRun& run, bool any_state_stops = false);

struct PartPlan {
  std::uint64_t number = 0;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// Part n (from 1) of a file of `total` bytes in parts of `chunk` bytes.
PartPlan plan_part(std::uint64_t number, std::uint64_t chunk, std::uint64_t total);
// The lower-case hex SHA-256 of the part, read in blocks of at most 4 MiB (the part itself is streamed from the
// file when it is sent); `Io` when the file cannot be positioned or ends first.
LibraryResult<std::string> hash_part(std::ifstream& file, const PartPlan& part);

std::string lower_ascii(std::string text);

}  // namespace brelm
