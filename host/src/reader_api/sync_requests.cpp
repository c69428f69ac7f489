// The sync endpoints over the shared request building and envelope decoding.
#include "reader_api/sync_requests.hpp"

#include "core/json/json_text.hpp"
#include "reader_api/account_payloads.hpp"
#include "reader_api/api_response.hpp"

namespace brelm {
namespace {

// {"deviceId":..,<rest>"protocolVersion":1}: the members every sync body shares, in ascending key order around
// the members of the endpoint, which all sort between them ("bootstrapId" sorts first and is written before).
std::string sync_body(std::string_view leading, std::string_view device_id, std::string_view middle) {
  // Both fragments are pasted in as raw JSON text, so each must be empty or end with its own
  // comma. With an empty leading part, device "d1" and an empty middle the result is
  // {"deviceId":"d1","protocolVersion":1}.
  std::string body = "{";
  body += leading;
  body += "\"deviceId\":";
  append_json_string(body, device_id);
  body += ',';
  body += middle;
  body += "\"protocolVersion\":";
  append_json_integer(body, SYNC_PROTOCOL_VERSION);
  body += '}';
  return body;
}

// A request that could not be built is passed on as its error, and the body is then dropped; each
// caller turns that error into network_api_error().
LibraryResult<ApiRequest> post_json(const ReaderApiClient& client, std::string_view path, std::string body) {
  auto request = build_api_request(client, HttpMethod::post, path);
  if (request) attach_json_body(*request, std::move(body));
  return request;
}

}  // namespace

ReaderApiResult<std::int64_t> register_device(const ReaderApiClient& client, std::string_view token,
                                      std::string_view device_id) {
  auto request = post_json(client, "reader/devices/register", sync_body("", device_id, ""));
  if (!request) return network_api_error();
  auto registration = decode_api_response<SyncClientRegistration>(std::move(*request), token);
  if (!registration) return registration.error();
  // Only the sequence number leaves this function; the rest of the decoded registration is
  // dropped.
  return registration->last_client_seq;
}

ReaderApiResult<PullResponse> pull_changes(const ReaderApiClient& client, std::string_view token,
                                           std::int64_t cursor) {
  // The cursor needs no percent-escaping, because its decimal text holds only digits and perhaps a
  // leading minus sign.
  auto request = build_api_request(client, HttpMethod::get, "reader/sync/pull?cursor=" + std::to_string(cursor));
  if (!request) return network_api_error();
  return decode_api_response<PullResponse>(std::move(*request), token);
}

ReaderApiResult<BootstrapAnswer> stream_bootstrap(const ReaderApiClient& client, std::string_view token,
                                                  std::string_view device_id, std::string_view bootstrap_id,
                                                  const SnapshotChangeSink& sink) {
  // The id goes through the JSON string writer, so quotes or backslashes in it cannot break the
  // body. For the id "b1" the fragment is "bootstrapId":"b1", with the comma that sync_body
  // expects.
  std::string leading = "\"bootstrapId\":";
  append_json_string(leading, bootstrap_id);
  leading += ',';
  auto request = post_json(client, "reader/sync/bootstrap", sync_body(leading, device_id, ""));
  if (!request) return network_api_error();
  return stream_bootstrap_answer(std::move(*request), token, sink);
}

ReaderApiResult<BootstrapResponse> request_bootstrap(const ReaderApiClient& client, std::string_view token,
                                                     std::string_view device_id, std::string_view bootstrap_id) {
  BootstrapResponse response;
  // The sink takes ownership of each change and returns true to keep the stream going. Changes
  // gathered before a failure are discarded with the local response, so a caller gets either the
  // whole snapshot or an error.
  auto answer = stream_bootstrap(client, token, device_id, bootstrap_id, [&response](RemoteChange&& change) {
    response.snapshot.push_back(std::move(change));
    return true;
  });
  if (!answer) return answer.error();
  response.cursor = answer->cursor;
  return response;
}

// The mutation objects are inserted verbatim, neither parsed nor escaped, so each must already be
// one complete JSON object. The objects {"a":1} and {"b":2} give "mutations":[{"a":1},{"b":2}],
// and an empty batch gives "mutations":[], which is still valid JSON.
std::string push_request_body(std::string_view device_id, const std::vector<std::string>& mutation_objects) {
  std::string mutations = "\"mutations\":[";
  for (std::size_t i = 0; i < mutation_objects.size(); ++i) {
    if (i > 0) mutations += ',';
    mutations += mutation_objects[i];
  }
  mutations += "],";
  return sync_body("", device_id, mutations);
}

ReaderApiResult<PushResponse> push_mutations(const ReaderApiClient& client, std::string_view token,
                                             std::string_view device_id,
                                             const std::vector<std::string>& mutation_objects) {
  // The batch is sent as it is given: nothing here splits it or skips an empty one, so its size is
  // the caller's decision.
  auto request = post_json(client, "reader/sync/push", push_request_body(device_id, mutation_objects));
  if (!request) return network_api_error();
  return decode_api_response<PushResponse>(std::move(*request), token);
}

}  // namespace brelm
