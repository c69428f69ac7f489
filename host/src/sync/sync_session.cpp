// The sync session's operations; each takes the session mutex for its whole body and nothing else.
#include "sync/sync_session.hpp"

#include "platform/text.hpp"

namespace brelm {

// Ends the run this guard still holds before taking over the other one's; otherwise the old run's
// flag would stay set with no guard left to clear it. The move empties `other`, so its destructor
// releases nothing.
SyncRunGuard& SyncRunGuard::operator=(SyncRunGuard&& other) noexcept {
  if (this != &other) {
    release();
    session_ = std::move(other.session_);
    generation_ = other.generation_;
  }
  return *this;
}

void SyncRunGuard::release() {
  if (!session_) return;
  {
    auto s = session_->lock();
    // After a switch or clear the flag may belong to a newer run, which a late guard must not end.
    if (s->generation == generation_) s->running = false;
  }
  session_.reset();
}

std::optional<SyncTicket> set_sync_account(Guarded<SyncSession>& session, std::string_view account_id) {
  if (trim_unicode_space(account_id).empty()) return std::nullopt;
  auto s = session.lock();
  // Reopening for the same account changes nothing, so earlier tickets stay current and a run
  // under way keeps its flag.
  if (!s->account_id || *s->account_id != account_id) {
    s->generation += 1;
    s->account_id = std::string(account_id);
    s->running = false;
    s->unsettled_passes = 0;
    s->left_after_last_pass = 0;
  }
  return SyncTicket{*s->account_id, s->generation};
}

bool is_current_account(Guarded<SyncSession>& session, const SyncTicket& ticket) {
  auto s = session.lock();
  return s->account_id && *s->account_id == ticket.account_id && s->generation == ticket.generation;
}

std::optional<SyncRunGuard> try_acquire_sync_run(const std::shared_ptr<Guarded<SyncSession>>& session,
                                                 const SyncTicket& ticket) {
  std::uint64_t generation = 0;
  {
    auto s = session->lock();
    if (s->running || !s->account_id || *s->account_id != ticket.account_id || s->generation != ticket.generation) {
      return std::nullopt;
    }
    s->running = true;
    generation = s->generation;
  }
  return SyncRunGuard(session, generation);
}

bool note_pass_end(Guarded<SyncSession>& session, const SyncTicket& ticket, std::size_t left) {
  auto s = session.lock();
  if (!s->account_id || *s->account_id != ticket.account_id || s->generation != ticket.generation) return false;
  if (left == 0) {
    s->unsettled_passes = 0;
  } else if (s->unsettled_passes == 0 || left >= s->left_after_last_pass) {
    // Left counts of 8, 8, 9, 9, 9, 9 bring this to 6, and the sixth pass answers true; a
    // following 7 sets it back to 1.
    s->unsettled_passes += 1;
  } else {
    s->unsettled_passes = 1;  // draining: this pass is the first of a new count
  }
  s->left_after_last_pass = left;
  return s->unsettled_passes > UNSETTLED_PASS_LIMIT;
}

}  // namespace brelm
