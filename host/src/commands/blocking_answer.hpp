// A service call run on the blocking pool and answered as its JSON value: the pool's own failure as its text, the
// service's error as the error, nothing as null. Shared by the cloud and account command bodies; a value goes out
// as its JSON value or, for the account bodies, through the record writer.
#pragma once

#include <type_traits>

#include <boost/json.hpp>

#include "app/command_registry.hpp"
#include "platform/runtime.hpp"

namespace brelm {

enum class ValueWriting { json_value, record };

template <ValueWriting Form = ValueWriting::json_value, class T>
CommandOutcome answer_of(const JobResult<LibraryResult<T>>& r) {
  if (!r) return CommandOutcome::failure_text(r.error());
  if (!*r) return CommandOutcome::failure((*r).error());
  if constexpr (std::is_void_v<T>) {
    return CommandOutcome::null();
  } else if constexpr (Form == ValueWriting::record) {
    return CommandOutcome::record(**r);
  } else {
    return CommandOutcome::json(boost::json::value(**r));
  }
}

template <ValueWriting Form = ValueWriting::json_value, class Job>
Task<CommandOutcome> run_job(CommandContext ctx, Job job) {
  auto pending = ctx.runtime->run_blocking(std::move(job));
  auto result = co_await std::move(pending);
  co_return answer_of<Form>(result);
}

}  // namespace brelm
