// Field tables of the sync answers. The element records sort the objects of their free JSON members as they are
// read, so that every consumer sees one member order whatever order the server wrote.
#include "reader_api/sync_payloads.hpp"

#include <algorithm>

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Maps the sync answers between JSON and C++ records: each table pairs a wire name with the record
// member that holds it, and the codecs below use one table for reading, writing and appending. The
// two element records, a remote change and a mutation result, have hand-written readers, because
// their free JSON members pass through the sorter after the fields are read. The page, push and
// bootstrap answers only wrap lists of those elements, so their codecs come straight from the
// tables.
constexpr auto REMOTE_CHANGE_FIELDS = std::tuple{
    field("serverSeq", &RemoteChange::server_seq),         field("entityType", &RemoteChange::entity_type),
    field("entityId", &RemoteChange::entity_id),           field("operation", &RemoteChange::operation),
    field("entityVersion", &RemoteChange::entity_version), field("snapshot", &RemoteChange::snapshot),
};

constexpr auto MUTATION_RESULT_FIELDS = std::tuple{
    field("eventId", &MutationResult::event_id),
    field("status", &MutationResult::status),
    field("entityVersion", &MutationResult::entity_version),
    field("serverSeq", &MutationResult::server_seq),
    field("errorKey", &MutationResult::error_key),
    field("snapshot", &MutationResult::snapshot),
    field("conflict", &MutationResult::conflict),
};

constexpr auto PULL_RESPONSE_FIELDS = std::tuple{
    field("changes", &PullResponse::changes),
    field("nextCursor", &PullResponse::next_cursor),
    field("hasMore", &PullResponse::has_more),
};

constexpr auto PUSH_RESPONSE_FIELDS = std::tuple{
    field("results", &PushResponse::results),
};

constexpr auto BOOTSTRAP_RESPONSE_FIELDS = std::tuple{
    field("snapshot", &BootstrapResponse::snapshot),
    field("cursor", &BootstrapResponse::cursor),
};

}  // namespace

// Builds a sorted copy by recursion and leaves the input untouched. For example,
// {"b":{"d":1,"c":2},"a":3} becomes {"a":3,"b":{"c":2,"d":1}}. Names compare as unsigned bytes, so
// "B" comes before "a".
boost::json::value sorted_json_value(const boost::json::value& v) {
  if (v.is_object()) {
    const auto& in = v.get_object();
    // Pointers are sorted instead of the members, so no value is copied before its place is known;
    // they stay valid because the input is not changed meanwhile.
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(in.size());
    for (const auto& m : in) members.push_back(&m);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
    boost::json::object out;
    out.reserve(members.size());
    // A Boost.JSON object keeps insertion order, so inserting in sorted order is what fixes the
    // order of the result.
    for (const auto* m : members) out.emplace(m->key(), sorted_json_value(m->value()));
    return out;
  }
  if (v.is_array()) {
    boost::json::array out;
    out.reserve(v.get_array().size());
    // Elements keep their positions, since array order carries meaning; only objects inside them
    // are reordered.
    for (const auto& e : v.get_array()) out.push_back(sorted_json_value(e));
    return out;
  }
  return v;
}

boost::system::result<RemoteChange, std::string> RecordCodec<RemoteChange>::read(const boost::json::value& v) {
  auto r = read_fields<RemoteChange>(v, name, REMOTE_CHANGE_FIELDS);
  // A null snapshot passes through the sorter unchanged and stays the JSON null.
  if (r) r->snapshot = sorted_json_value(r->snapshot);
  return r;
}
boost::json::value RecordCodec<RemoteChange>::write(const RemoteChange& r) {
  return write_fields(r, REMOTE_CHANGE_FIELDS);
}
void RecordCodec<RemoteChange>::append(std::string& out, const RemoteChange& r) {
  append_fields(out, r, REMOTE_CHANGE_FIELDS);
}

boost::system::result<MutationResult, std::string> RecordCodec<MutationResult>::read(const boost::json::value& v) {
  auto r = read_fields<MutationResult>(v, name, MUTATION_RESULT_FIELDS);
  // Absent members are skipped, so they stay absent and do not turn into a JSON null.
  if (r && r->snapshot) r->snapshot = sorted_json_value(*r->snapshot);
  if (r && r->conflict) r->conflict = sorted_json_value(*r->conflict);
  return r;
}
boost::json::value RecordCodec<MutationResult>::write(const MutationResult& r) {
  return write_fields(r, MUTATION_RESULT_FIELDS);
}
void RecordCodec<MutationResult>::append(std::string& out, const MutationResult& r) {
  append_fields(out, r, MUTATION_RESULT_FIELDS);
}

BRELM_DEFINE_RECORD(PullResponse, PULL_RESPONSE_FIELDS)
BRELM_DEFINE_RECORD(PushResponse, PUSH_RESPONSE_FIELDS)
BRELM_DEFINE_RECORD(BootstrapResponse, BOOTSTRAP_RESPONSE_FIELDS)

}  // namespace brelm
