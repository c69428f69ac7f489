// Registrations of the import decision commands (see import_decision_commands.hpp). Both run the whole decision
// on the blocking pool and wake the sync worker after a decision that went through.
#include "commands/import_decision_commands.hpp"

#include <exception>
#include <memory>

#include <boost/json.hpp>

#include "commands/command_helpers.hpp"

namespace brelm {
namespace {

// The local import stands whatever the cloud answers; a failure only becomes the result's warning.
std::optional<std::string> restore_cloud_copy(const ImportDecisionServices& services, const AppState& state,
                                              const HistoryDecisionResult& decided) {
  const auto& b = decided.binding;
  // The cloud is left alone, with no warning, when the binding lacks either id or no restore
  // service was given. The dereferences below rely on this check.
  if (!b.account_id || !b.cloud_publication_id || !services.restore_cloud_publication) return std::nullopt;
  // The local id comes from the decision's resulting publication, not from the id the page sent.
  auto restored = services.restore_cloud_publication(state, *b.account_id, *b.cloud_publication_id,
                                                     decided.publication.id);
  // Success gives none as well, so a returned string means that a restore was tried and failed.
  if (restored) return std::nullopt;
  return std::string(CLOUD_RESTORE_FAILED_PREFIX) + library_error_message(restored.error());
}

}  // namespace

void add_import_decision_commands(CommandRegistry& r, ImportDecisionServices services) {
  // Both commands and their jobs share this one copy, which lives until the last of them lets go.
  // It is const because jobs may use it on several pool threads at once.
  auto shared = std::make_shared<const ImportDecisionServices>(std::move(services));
  r.add_pool("resolve_import_filename_conflict", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[shared](CommandContext& ctx, const CommandArgs& args) {
                           // The arguments are copied out by name because the job runs after this
                           // step has returned and must not refer to the context or argument
                           // objects.
                           return PoolStart{[shared, state = *ctx.state, path = args.text("path"),
                                             type = args.text("publicationType"),
                                             existing = args.text("existingPublicationId"),
                                             relation = args.text("relation"), choice = args.text("fileChoice")] {
                                              // A standard exception becomes a failure with a
                                              // fixed text, so the exception's own message does
                                              // not reach the page.
                                              try {
                                                auto summary = resolve_file_name_conflict(
                                                    state, shared->imports, path, type, existing, relation, choice);
                                                if (!summary) return CommandOutcome::failure(summary.error());
                                                return CommandOutcome::record(*summary);
                                              } catch (const std::exception&) {
                                                return CommandOutcome::failure_text(CONFLICT_TASK_FAILED);
                                              }
                                            },
                                            std::nullopt};
                         },
                         wake_sync_worker_on_success});
  r.add_pool("resolve_deleted_publication_import", NEEDS_STATE | NEEDS_WORKER,
             PoolCommand{[shared](CommandContext& ctx, const CommandArgs& args) {
                           return PoolStart{[shared, state = *ctx.state, path = args.text("path"),
                                             id = args.text("publicationId"), type = args.text("publicationType"),
                                             relation = args.text("relation")] {
                                              // The local decision comes first. If it fails, the
                                              // job ends here and the cloud is never asked to
                                              // restore anything.
                                              auto decided = resolve_deleted_history_decision(
                                                  state, shared->imports, shared->discard_deleted_history, path, id,
                                                  type, relation);
                                              if (!decided) return CommandOutcome::failure(decided.error());
                                              ImportResult result = imported_result(path, decided->publication);
                                              // Sets the message to the cloud warning, or to none
                                              // when there is nothing to warn of.
                                              result.message = restore_cloud_copy(*shared, state, *decided);
                                              // A failed cloud restore still answers with a record
                                              // and not a failure, so the finish step wakes the
                                              // sync worker for the local change.
                                              return CommandOutcome::record(result);
                                            },
                                            std::nullopt};
                         },
                         wake_sync_worker_on_success});
}

}  // namespace brelm
