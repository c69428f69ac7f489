// Request functions of the sync endpoints: the device registration, one page of the pull, the first-sync
// bootstrap and the push of a batch of mutations. Each sends the session token, speaks protocol version 1 (the JSON
// number) and decodes the envelope; a request that cannot be built fails as "NETWORK_ERROR". The server's error
// keys ("FULL_RESYNC_REQUIRED", "SYNC_CONFLICT", ...) come back unchanged with the retryable flag of the status.
// Blocking calls: run them on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader_api/bootstrap_stream.hpp"
#include "reader_api/reader_api_client.hpp"
#include "reader_api/sync_payloads.hpp"

namespace brelm {

inline constexpr std::int64_t SYNC_PROTOCOL_VERSION = 1;

// POST "reader/devices/register"; the highest device sequence the server has accepted from this device.
ReaderApiResult<std::int64_t> register_device(const ReaderApiClient& client, std::string_view token,
                                      std::string_view device_id);

// GET "reader/sync/pull?cursor=<decimal>", one page of changes after the cursor (a negative one keeps its sign).
ReaderApiResult<PullResponse> pull_changes(const ReaderApiClient& client, std::string_view token,
                                           std::int64_t cursor);

// POST "reader/sync/bootstrap" under the id of this first-sync attempt. Its answer may be far larger than any
// other sync answer (READER_API_BOOTSTRAP_BODY_LIMIT), so it is read as a stream: each change goes to the sink as
// it arrives (bootstrap_stream.hpp).
ReaderApiResult<BootstrapAnswer> stream_bootstrap(const ReaderApiClient& client, std::string_view token,
                                                  std::string_view device_id, std::string_view bootstrap_id,
                                                  const SnapshotChangeSink& sink);
// The same with the changes gathered in memory, for answers known to be small.
ReaderApiResult<BootstrapResponse> request_bootstrap(const ReaderApiClient& client, std::string_view token,
                                                     std::string_view device_id, std::string_view bootstrap_id);

// POST "reader/sync/push" with the mutation objects as written by the sync store (compact JSON objects, in batch
// order); the body is {"deviceId","mutations","protocolVersion"}, keys in ascending order.
ReaderApiResult<PushResponse> push_mutations(const ReaderApiClient& client, std::string_view token,
                                             std::string_view device_id,
                                             const std::vector<std::string>& mutation_objects);

// The push body on its own, as `push_mutations` sends it.
std::string push_request_body(std::string_view device_id, const std::vector<std::string>& mutation_objects);

}  // namespace brelm
