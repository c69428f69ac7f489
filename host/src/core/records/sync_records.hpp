// Records of the sync commands: the sync status with the staged first-sync summary and its file-name pairs, the
// pending conflicts, and the user's first-sync answer. The first-sync summary is also stored with the account's
// sync runtime row in this same JSON form and read back for every status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record_io.hpp"

namespace brelm {

// One local/cloud publication pair that the first sync leaves to the user.
struct BootstrapFilenameConflictDto {
  std::string local_publication_id;
  std::string cloud_publication_id;
  std::string source_file_name;  // from the local publication
  std::string local_title;
  std::string cloud_title;
  std::string cloud_file_state;  // as the server reports it, such as "READY"
};

// The summary of a staged first sync, shown before "confirm_reader_bootstrap".
struct BootstrapSummaryDto {
  std::string account_id;
  std::uint32_t local_publication_count = 0;
  std::uint32_t cloud_publication_count = 0;
  std::uint32_t strong_match_count = 0;
  std::uint32_t local_only_count = 0;  // local - strong, 0 at least
  std::uint32_t cloud_only_count = 0;
  std::uint32_t ready_ebook_count = 0;
  std::uint32_t comic_shadow_count = 0;
  std::uint32_t weak_match_count = 0;  // always 0
  std::vector<BootstrapFilenameConflictDto> filename_conflicts;  // in the order the staging found them
};

// The stored summary text read back; none when it is missing or is not a summary (the status then shows none).
std::optional<BootstrapSummaryDto> read_stored_bootstrap_summary(const std::optional<std::string>& stored);

// The sync status of the active account.
struct ReaderSyncStatusDto {
  std::optional<std::string> account_id;
  std::string phase = "LOGGED_OUT";  // a SyncPhase name
  std::uint32_t pending_event_count = 0;
  std::uint32_t pending_conflict_count = 0;
  std::uint32_t action_required_conflict_count = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> next_retry_at;
  std::optional<std::string> last_error_key;
  std::optional<std::string> last_attempt_at;
  std::optional<std::string> last_success_at;
  std::optional<BootstrapSummaryDto> bootstrap_summary;
  // Of the pending conflicts, the other device's positions for the book open in the reader window, which wait for
  // the reader to close it. Last, so that a reader of the record's earlier fields by position still reads them.
  std::uint32_t open_book_conflict_count = 0;
};

// No active account: phase "LOGGED_OUT", the counts 0, everything else null.
ReaderSyncStatusDto logged_out_sync_status();

// One pending sync conflict.
struct ReaderSyncConflictDto {
  std::string conflict_id;
  std::string entity_type;  // a SyncEntityKind name
  std::string entity_id;
  std::string conflict_kind;
  std::optional<std::string> resolution_event_id;
  std::optional<std::string> resolution_status;
  std::optional<std::string> resolution_error_key;
  std::optional<std::string> local_json;
  std::string remote_json;
  std::optional<std::int64_t> server_seq;
  std::string created_at;
};

// One decision of the user on a file-name pair of the first sync.
struct BootstrapPublicationDecision {
  std::string local_publication_id;
  std::string cloud_publication_id;
  std::string relation;     // "SAME_BOOK" or "DIFFERENT_BOOK"
  std::string file_choice;  // "CURRENT" or "CLOUD"
};

// Argument "input" of "confirm_reader_bootstrap".
struct ConfirmBootstrapInput {
  std::vector<std::string> local_publication_ids;
  std::string preference_choice;  // "LOCAL" or "CLOUD", case included
  std::vector<BootstrapPublicationDecision> publication_decisions;
};

// The refusals of the first-sync confirmation, in the order the command checks them. Each is an error key, so the
// choice view can say what went wrong (the catalogues hold the texts: "当前没有可确认的 Reader 账号",
// "首次同步设置选择无效", "首次同步快照尚未准备", "首次同步不在待确认状态", "首次同步包含不存在的本地作品",
// "逐书冲突选择无效", "逐书冲突已变化，请重新确认").
inline constexpr std::string_view BOOTSTRAP_NO_ACCOUNT = "BOOTSTRAP_NO_ACCOUNT";
inline constexpr std::string_view BOOTSTRAP_BAD_PREFERENCE_CHOICE = "BOOTSTRAP_PREFERENCE_CHOICE_INVALID";
inline constexpr std::string_view BOOTSTRAP_NOT_STAGED = "BOOTSTRAP_NOT_STAGED";
inline constexpr std::string_view BOOTSTRAP_NOT_AWAITING = "BOOTSTRAP_NOT_AWAITING";
inline constexpr std::string_view BOOTSTRAP_UNKNOWN_LOCAL = "BOOTSTRAP_UNKNOWN_PUBLICATION";
inline constexpr std::string_view BOOTSTRAP_BAD_DECISION = "BOOTSTRAP_DECISION_INVALID";
inline constexpr std::string_view BOOTSTRAP_PAIRS_CHANGED = "BOOTSTRAP_DECISIONS_CHANGED";

bool is_valid_preference_choice(std::string_view choice);
bool is_valid_decision(const BootstrapPublicationDecision& decision);

// One decision per (local, cloud) pair, a later decision for the same pair replacing the earlier one, in the order
// the pairs first appear.
std::vector<BootstrapPublicationDecision> effective_decisions(std::vector<BootstrapPublicationDecision> decisions);

// True when the decisions, taken per pair, name exactly the pairs of `pending` (the pairs that need a decision).
bool decisions_match_pairs(const std::vector<BootstrapPublicationDecision>& decisions,
                           const std::vector<BootstrapFilenameConflictDto>& pending);

BRELM_DECLARE_RECORD(BootstrapFilenameConflictDto);
BRELM_DECLARE_RECORD(BootstrapSummaryDto);
BRELM_DECLARE_RECORD(ReaderSyncStatusDto);
BRELM_DECLARE_RECORD(ReaderSyncConflictDto);
BRELM_DECLARE_RECORD(BootstrapPublicationDecision);
BRELM_DECLARE_RECORD(ConfirmBootstrapInput);

}  // namespace brelm
