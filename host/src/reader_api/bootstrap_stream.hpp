// The first-sync snapshot read as it arrives. The snapshot is the whole account in one answer, up to
// READER_API_BOOTSTRAP_BODY_LIMIT, so neither its text nor its parsed tree is ever held: the answer is parsed as a
// stream, and each change of "snapshot" is handed to the caller as soon as its closing bracket arrives, then
// dropped. Memory stays within a small multiple of the largest change. The envelope's rules are those of every
// other answer (api_response.hpp); only the snapshot's elements travel outside the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "reader_api/reader_api_client.hpp"
#include "reader_api/sync_payloads.hpp"

namespace brelm {

// One change of a snapshot may hold no more than a page of changes may: a change that large could never come
// through a pull later, and an entity stored past it would hold every later pull of the account.
inline constexpr std::size_t READER_API_SNAPSHOT_CHANGE_LIMIT = READER_API_SYNC_BODY_LIMIT;

// Takes one change of the snapshot, in answer order; false stops the exchange (the caller keeps its own reason).
// Changes arrive before the envelope's code is known: they count only when the call succeeds.
using SnapshotChangeSink = std::function<bool(RemoteChange&& change)>;

// The answer as far as it is not the changes themselves.
struct BootstrapAnswer {
  std::int64_t cursor = 0;
  std::size_t change_count = 0;
};

// Key of the failure returned when the sink stopped the exchange.
inline constexpr std::string_view SNAPSHOT_SINK_STOPPED = "LOCAL_SYNC_ERROR";

// Sends the prepared POST "reader/sync/bootstrap" request with the token and reads its answer as a stream. Failures
// as `decode_api_response` maps them; a body past its cap, or one change past READER_API_SNAPSHOT_CHANGE_LIMIT,
// counts as a body that could not be read (so a 200 answer gives "SERVER_RESPONSE_INVALID", not retryable: the
// same answer would be refused again). A stop by the sink fails with SNAPSHOT_SINK_STOPPED, retryable.
ReaderApiResult<BootstrapAnswer> stream_bootstrap_answer(ApiRequest request, std::string_view token,
                                                         const SnapshotChangeSink& sink);

}  // namespace brelm
