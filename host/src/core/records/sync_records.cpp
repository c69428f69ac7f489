// Field tables of the sync records and the value checks of the first-sync answer.
#include "core/records/sync_records.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Each entry pairs a JSON key with the member that holds its value. The camelCase keys are the
// outer form and the member names stay internal, so a member can be renamed freely while a changed
// key also changes the stored summary text.
constexpr auto BOOTSTRAP_FILENAME_CONFLICT_FIELDS = std::tuple{
    field("localPublicationId", &BootstrapFilenameConflictDto::local_publication_id),
    field("cloudPublicationId", &BootstrapFilenameConflictDto::cloud_publication_id),
    field("sourceFileName", &BootstrapFilenameConflictDto::source_file_name),
    field("localTitle", &BootstrapFilenameConflictDto::local_title),
    field("cloudTitle", &BootstrapFilenameConflictDto::cloud_title),
    field("cloudFileState", &BootstrapFilenameConflictDto::cloud_file_state),
};

// The last entry is a list of records, whose elements use the table above. A summary saved earlier
// is read back through these same keys.
constexpr auto BOOTSTRAP_SUMMARY_FIELDS = std::tuple{
    field("accountId", &BootstrapSummaryDto::account_id),
    field("localPublicationCount", &BootstrapSummaryDto::local_publication_count),
    field("cloudPublicationCount", &BootstrapSummaryDto::cloud_publication_count),
    field("strongMatchCount", &BootstrapSummaryDto::strong_match_count),
    field("localOnlyCount", &BootstrapSummaryDto::local_only_count),
    field("cloudOnlyCount", &BootstrapSummaryDto::cloud_only_count),
    field("readyEbookCount", &BootstrapSummaryDto::ready_ebook_count),
    field("comicShadowCount", &BootstrapSummaryDto::comic_shadow_count),
    field("weakMatchCount", &BootstrapSummaryDto::weak_match_count),
    field("filenameConflicts", &BootstrapSummaryDto::filename_conflicts),
};

// The entries follow the member order of the struct. The nested summary is optional, and stored
// text that can't be read reaches it as none.
constexpr auto READER_SYNC_STATUS_FIELDS = std::tuple{
    field("accountId", &ReaderSyncStatusDto::account_id),
    field("phase", &ReaderSyncStatusDto::phase),
    field("pendingEventCount", &ReaderSyncStatusDto::pending_event_count),
    field("pendingConflictCount", &ReaderSyncStatusDto::pending_conflict_count),
    field("actionRequiredConflictCount", &ReaderSyncStatusDto::action_required_conflict_count),
    field("retryCount", &ReaderSyncStatusDto::retry_count),
    field("nextRetryAt", &ReaderSyncStatusDto::next_retry_at),
    field("lastErrorKey", &ReaderSyncStatusDto::last_error_key),
    field("lastAttemptAt", &ReaderSyncStatusDto::last_attempt_at),
    field("lastSuccessAt", &ReaderSyncStatusDto::last_success_at),
    field("bootstrapSummary", &ReaderSyncStatusDto::bootstrap_summary),
    field("openBookConflictCount", &ReaderSyncStatusDto::open_book_conflict_count),
};

// `localJson` and `remoteJson` are bound to plain string members, not to nested records, so this
// table says nothing about their inner shape.
constexpr auto READER_SYNC_CONFLICT_FIELDS = std::tuple{
    field("conflictId", &ReaderSyncConflictDto::conflict_id),
    field("entityType", &ReaderSyncConflictDto::entity_type),
    field("entityId", &ReaderSyncConflictDto::entity_id),
    field("conflictKind", &ReaderSyncConflictDto::conflict_kind),
    field("resolutionEventId", &ReaderSyncConflictDto::resolution_event_id),
    field("resolutionStatus", &ReaderSyncConflictDto::resolution_status),
    field("resolutionErrorKey", &ReaderSyncConflictDto::resolution_error_key),
    field("localJson", &ReaderSyncConflictDto::local_json),
    field("remoteJson", &ReaderSyncConflictDto::remote_json),
    field("serverSeq", &ReaderSyncConflictDto::server_seq),
    field("createdAt", &ReaderSyncConflictDto::created_at),
};

constexpr auto BOOTSTRAP_PUBLICATION_DECISION_FIELDS = std::tuple{
    field("localPublicationId", &BootstrapPublicationDecision::local_publication_id),
    field("cloudPublicationId", &BootstrapPublicationDecision::cloud_publication_id),
    field("relation", &BootstrapPublicationDecision::relation),
    field("fileChoice", &BootstrapPublicationDecision::file_choice),
};

// The table gives only the shape of the answer. Which texts are allowed in it is decided by the
// value checks further down.
constexpr auto CONFIRM_BOOTSTRAP_INPUT_FIELDS = std::tuple{
    field("localPublicationIds", &ConfirmBootstrapInput::local_publication_ids),
    field("preferenceChoice", &ConfirmBootstrapInput::preference_choice),
    field("publicationDecisions", &ConfirmBootstrapInput::publication_decisions),
};

using Pair = std::pair<std::string, std::string>;

}  // namespace

// These stand outside the unnamed namespace because the header declares the same records for other
// files. A new record needs its table, its line here and its declaration there.
BRELM_DEFINE_RECORD(BootstrapFilenameConflictDto, BOOTSTRAP_FILENAME_CONFLICT_FIELDS)
BRELM_DEFINE_RECORD(BootstrapSummaryDto, BOOTSTRAP_SUMMARY_FIELDS)
BRELM_DEFINE_RECORD(ReaderSyncStatusDto, READER_SYNC_STATUS_FIELDS)
BRELM_DEFINE_RECORD(ReaderSyncConflictDto, READER_SYNC_CONFLICT_FIELDS)
BRELM_DEFINE_RECORD(BootstrapPublicationDecision, BOOTSTRAP_PUBLICATION_DECISION_FIELDS)
BRELM_DEFINE_RECORD(ConfirmBootstrapInput, CONFIRM_BOOTSTRAP_INPUT_FIELDS)

std::optional<BootstrapSummaryDto> read_stored_bootstrap_summary(const std::optional<std::string>& stored) {
  // Absent text and unreadable text both end as none, so the caller can't tell them apart and gets
  // no error to handle.
  if (!stored) return std::nullopt;
  auto summary = read_record_text<BootstrapSummaryDto>(*stored);
  if (!summary) return std::nullopt;
  return std::move(*summary);
}

// The whole answer comes from the default member values in the header, so changing a default there
// changes this status too.
ReaderSyncStatusDto logged_out_sync_status() { return ReaderSyncStatusDto{}; }

// The match is exact: "local" and an empty choice are both refused.
bool is_valid_preference_choice(std::string_view choice) { return choice == "LOCAL" || choice == "CLOUD"; }

bool is_valid_decision(const BootstrapPublicationDecision& decision) {
  // The two parts are checked independently, so all four combinations pass. The words differ from
  // the preference choice: "LOCAL" is valid there but not as a file choice, where the local side
  // is "CURRENT".
  return (decision.relation == "SAME_BOOK" || decision.relation == "DIFFERENT_BOOK") &&
         (decision.file_choice == "CLOUD" || decision.file_choice == "CURRENT");
}

// For decisions on (A,X), (B,Y) and again (A,X), the result is the third decision followed by the
// second.
std::vector<BootstrapPublicationDecision> effective_decisions(std::vector<BootstrapPublicationDecision> decisions) {
  std::vector<BootstrapPublicationDecision> out;
  for (auto& decision : decisions) {
    // Both ids must match, because one local publication may be paired with several cloud ones.
    // The linear search keeps the order of first appearance, which a sorted container would lose.
    auto same_pair = std::find_if(out.begin(), out.end(), [&](const BootstrapPublicationDecision& kept) {
      return kept.local_publication_id == decision.local_publication_id &&
             kept.cloud_publication_id == decision.cloud_publication_id;
    });
    // Overwriting in place keeps the pair's position while the whole later decision, relation and
    // file choice included, takes effect.
    if (same_pair != out.end()) {
      *same_pair = std::move(decision);
    } else {
      out.push_back(std::move(decision));
    }
  }
  return out;
}

bool decisions_match_pairs(const std::vector<BootstrapPublicationDecision>& decisions,
                           const std::vector<BootstrapFilenameConflictDto>& pending) {
  // Sets drop order and repeats, so deciding (A,X) twice counts once. Only the ids are compared;
  // the relation and file choice need `is_valid_decision`.
  std::set<Pair> decided, needed;
  for (const auto& d : decisions) decided.emplace(d.local_publication_id, d.cloud_publication_id);
  for (const auto& p : pending) needed.emplace(p.local_publication_id, p.cloud_publication_id);
  // Equality refuses both a missing and an extra pair: with (A,X) pending, neither no decision nor
  // (A,X) plus (B,Y) passes. Two empty lists match.
  return decided == needed;
}

}  // namespace brelm
