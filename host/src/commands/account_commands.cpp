// Account command bodies. Each copies what its job needs, runs the job on the blocking pool and turns the result
// into the command's answer; failures travel as their bare error key or message text. After a completed account
// change the sync session is reset, the sync loop woken, the synced preferences announced and the windows told
// to reload.
#include "commands/account_commands.hpp"

#include "account/account_view.hpp"
#include "account/avatar_image.hpp"
#include "account/avatar_upload.hpp"
#include "account/login_security.hpp"
#include "account/login_service.hpp"
#include "account/logout_service.hpp"
#include "account/profile_update.hpp"
#include "app/account_wiring.hpp"
#include "commands/blocking_answer.hpp"
#include "commands/command_helpers.hpp"
#include "commands/import_commands.hpp"
#include "core/host_events.hpp"

namespace brelm {

namespace {

// Binds the account command names to jobs that run on the blocking pool. Each handler copies the
// services, state and arguments its job needs; most hand the job to run_job, which only turns the
// result into an answer. Sign-in and registration go through account_change and sign-out through
// logout, which hold the shared session lock during the job, clear the worker's sync session and
// wake its loop. On success both end here, where the preferences are published if the services
// provide for it and the two events go out if there is an event sink.
void announce_account_change(const CommandContext& ctx, const AccountServices& services) {
  if (services.publish_synced_preferences) services.publish_synced_preferences(ctx.events, *ctx.state);
  if (ctx.events) {
    ctx.events->emit("reader-sync-changed", "null");
    ctx.events->emit("reader-notes-changed", R"({"noteId":"*"})");
  }
}

// Sign-in and registration: the job runs under the session lock; only a success resets and announces.
template <class Job>
Task<CommandOutcome> account_change(CommandContext ctx, AccountServices services, Job job) {
  // The permit is awaited before the job is handed to the pool, so an account change waiting for
  // its turn takes up no pool thread.
  auto permit = co_await services.session_lock->acquire();
  auto pending = ctx.runtime->run_blocking(std::move(job));
  auto result = co_await std::move(pending);
  // The lock covers the account job alone; resetting the sync and announcing the change happen
  // after its release.
  permit.reset();
  CommandOutcome answer = answer_of<ValueWriting::record>(result);
  // A failed sign-in or registration leaves here, so the current sync session stays as it was and
  // no window is told to reload.
  if (!answer.ok()) co_return answer;
  // Cleared before the loop is woken; the other way round, the loop could begin a round with the
  // session from before the change.
  clear_sync_session(*ctx.worker->session);
  ctx.worker->wake->notify();
  ctx.worker->wake->notify();
  announce_account_change(ctx, services);
  co_return answer;
}

Task<CommandOutcome> logout(CommandContext ctx, AccountServices services) {
  // Unlike in account_change, the session is cleared before the lock is awaited and whatever the
  // job returns, so a failed sign-out leaves it cleared as well. Only the announcement depends on
  // success.
  clear_sync_session(*ctx.worker->session);
  ctx.worker->wake->notify();
  auto permit = co_await services.session_lock->acquire();
  auto pending = ctx.runtime->run_blocking(
      [state = *ctx.state, services] { return sign_out_active_account(state, services); });
  auto result = co_await std::move(pending);
  permit.reset();
  CommandOutcome answer = answer_of<ValueWriting::record>(result);
  if (!answer.ok()) co_return answer;
  announce_account_change(ctx, services);
  co_return answer;
}

// A preparation that ends abnormally (out of memory on a huge picture) is reported as an unreadable file.
CommandOutcome prepared_avatar_outcome(const std::string& path) {
  try {
    auto image = prepare_avatar_image(path);
    // An error the preparation returns keeps its own key; the fixed text below is for exceptions
    // alone.
    if (!image) return CommandOutcome::failure(image.error());
    return CommandOutcome::record(*image);
  } catch (...) {
    return CommandOutcome::failure_text("AVATAR_FILE_UNAVAILABLE");
  }
}

}  // namespace

void add_account_commands(CommandRegistry& r) { add_account_commands(r, system_account_services()); }

// Every handler that uses the services captures them by value, because it runs after this call has
// returned and the parameter is gone.
void add_account_commands(CommandRegistry& r, AccountServices services) {
  r.add_record<ReaderLoginInput>();
  r.add_record<ReaderRegisterInput>();
  r.add_record<ReaderProfileInput>();

  // The flags follow what a handler dereferences: this one and the captcha touch neither state nor
  // worker, while sign-in, registration and sign-out also ask for the worker because their
  // coroutines use its session and wake signal.
  r.add_async("get_reader_login_security", NEEDS_NOTHING, [services](CommandContext ctx, CommandArgs) {
    return run_job<ValueWriting::record>(std::move(ctx), [services] { return fetch_login_security(services); });
  });
  r.add_async("get_reader_login_captcha", NEEDS_NOTHING, [services](CommandContext ctx, CommandArgs) {
    return run_job<ValueWriting::record>(std::move(ctx), [services] { return fetch_login_captcha(services); });
  });
  r.add_async("send_reader_login_email_code", NEEDS_STATE, [services](CommandContext ctx, CommandArgs args) {
    // The job is built in its own statement because it reads ctx.state. Written inside the call
    // below, it could be evaluated after ctx was moved from, since the order of arguments is
    // unspecified.
    auto job = [services, state = *ctx.state, user = args.text("userName"), password = args.text("password")] {
      return send_login_email_code(state, services, user, password);
    };
    return run_job<ValueWriting::record>(std::move(ctx), std::move(job));
  });
  r.add_async("send_reader_register_email_code", NEEDS_STATE, [services](CommandContext ctx, CommandArgs args) {
    auto job = [services, state = *ctx.state, email = args.text("email")] {
      return send_register_email_code(state, services, email);
    };
    return run_job<ValueWriting::record>(std::move(ctx), std::move(job));
  });
  r.add_async("reader_login", NEEDS_STATE | NEEDS_WORKER, [services](CommandContext ctx, CommandArgs args) {
    auto job = [services, state = *ctx.state, input = args.record<ReaderLoginInput>("input")] {
      return sign_in(state, services, input);
    };
    return account_change(std::move(ctx), services, std::move(job));
  });
  r.add_async("reader_register", NEEDS_STATE | NEEDS_WORKER, [services](CommandContext ctx, CommandArgs args) {
    auto job = [services, state = *ctx.state, input = args.record<ReaderRegisterInput>("input")] {
      return register_and_sign_in(state, services, input);
    };
    return account_change(std::move(ctx), services, std::move(job));
  });
  r.add_async("reader_logout", NEEDS_STATE | NEEDS_WORKER,
              [services](CommandContext ctx, CommandArgs) { return logout(std::move(ctx), services); });
  r.add_async("get_reader_account", NEEDS_STATE, [services](CommandContext ctx, CommandArgs) {
    auto job = [services, state = *ctx.state] { return get_reader_account(state, services); };
    return run_job<ValueWriting::record>(std::move(ctx), std::move(job));
  });
  // Needs no account services, as the view is loaded from the state alone. A pool command returns
  // a PoolStart, here with the job filled in and the ready answer left empty.
  r.add_pool("get_local_reader_account", NEEDS_STATE, PoolCommand{[](CommandContext& ctx, const CommandArgs&) {
                                                      return PoolStart{[state = *ctx.state] {
                                                                         auto view = load_local_account(state);
                                                                         if (!view) {
                                                                           return CommandOutcome::failure(view.error());
                                                                         }
                                                                         return CommandOutcome::record(*view);
                                                                       },
                                                                       {}};
                                                    },
                                                    {}});
  // Goes through run_job and not account_change, so the command itself takes no session lock,
  // leaves the sync session alone and announces nothing.
  r.add_async("update_reader_profile", NEEDS_STATE, [services](CommandContext ctx, CommandArgs args) {
    auto job = [services, state = *ctx.state, input = args.record<ReaderProfileInput>("input")] {
      return update_reader_profile(state, services, input);
    };
    return run_job<ValueWriting::record>(std::move(ctx), std::move(job));
  });
  // Reads a picture the user picked: only a path inside the data root or handed over by a dialog or a drop.
  r.add_pool("prepare_reader_avatar", NEEDS_STATE, PoolCommand{[](CommandContext& ctx, const CommandArgs& args) {
                                                   const std::string path = args.text("sourcePath");
                                                   // Decided before there is a job: a refused path
                                                   // gives a PoolStart with an empty job and the
                                                   // failure as its ready answer, so
                                                   // prepared_avatar_outcome is not called for it.
                                                   if (!may_read_user_path(*ctx.state, is_path_granted_by_user, path))
                                                     return PoolStart{{}, CommandOutcome::failure_text(PATH_NOT_GRANTED)};
                                                   return PoolStart{[path] { return prepared_avatar_outcome(path); }, {}};
                                                 },
                                                 {}});
  // Takes the picture as bytes and not as a path, so there is no path grant to check here. The job
  // holds its own copy of the bytes and the type.
  r.add_async("upload_reader_avatar", NEEDS_STATE, [services](CommandContext ctx, CommandArgs args) {
    auto job = [services, state = *ctx.state, bytes = args.bytes("bytes"), mime = args.text("mimeType")] {
      return upload_reader_avatar(state, services, bytes, mime);
    };
    return run_job<ValueWriting::record>(std::move(ctx), std::move(job));
  });
}

}  // namespace brelm
