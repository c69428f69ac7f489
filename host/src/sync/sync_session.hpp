// The sync session: the one guard per process that keeps two sync passes from overlapping and lets a pass notice
// that the account it runs for was signed out or switched. Shared by the background loop and the sync-now command.
//
// States: empty (no account, not running) -> open for an account -> running (a pass holds the run guard).
// Invariants:
//  1. The generation only grows; it advances on every clear and every change of account, so every earlier ticket
//     becomes stale at once.
//  2. `running` is set only by `try_acquire_sync_run` and cleared by dropping the guard of the current generation,
//     by a change of account or by a clear. A guard of an older generation never touches the flag.
//  3. The session mutex is held only inside these operations, never across an await.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.hpp"
#include "sync/sync_worker.hpp"

namespace brelm {

// What opening the session hands out and what a cycle and its pass carry: the account and the generation at which
// it was issued.
struct SyncTicket {
  std::string account_id;
  std::uint64_t generation = 0;
};

// Proof that one pass may run; dropping it ends the run. Move-only.
class SyncRunGuard {
 public:
  SyncRunGuard(std::shared_ptr<Guarded<SyncSession>> session, std::uint64_t generation)
      : session_(std::move(session)), generation_(generation) {}
  SyncRunGuard(SyncRunGuard&& other) noexcept = default;
  SyncRunGuard& operator=(SyncRunGuard&& other) noexcept;
  SyncRunGuard(const SyncRunGuard&) = delete;
  SyncRunGuard& operator=(const SyncRunGuard&) = delete;
  ~SyncRunGuard() { release(); }
  void release();

 private:
  std::shared_ptr<Guarded<SyncSession>> session_;
  std::uint64_t generation_ = 0;
};

// None for an id that is blank after trimming (nothing changes then). A new or different account (compared
// untrimmed) advances the generation and clears the running flag.
std::optional<SyncTicket> set_sync_account(Guarded<SyncSession>& session, std::string_view account_id);
bool is_current_account(Guarded<SyncSession>& session, const SyncTicket& ticket);
std::optional<SyncRunGuard> try_acquire_sync_run(const std::shared_ptr<Guarded<SyncSession>>& session,
                                                 const SyncTicket& ticket);

// How many passes in a row may end with work left that did not shrink before the loop stops asking for the next
// one at once.
inline constexpr std::uint32_t UNSETTLED_PASS_LIMIT = 5;

// Notes how a pass of the ticket's account ended: `left` outbox events still to send. True once more than
// UNSETTLED_PASS_LIMIT passes in a row ended with events left and none of them with fewer than the one before; a
// pass that leaves nothing, or fewer than the one before, starts the count again.
bool note_pass_end(Guarded<SyncSession>& session, const SyncTicket& ticket, std::size_t left);

}  // namespace brelm
