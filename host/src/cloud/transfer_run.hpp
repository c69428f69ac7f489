// What a transfer runner owns for its lifetime: a copy of the application state, the task and account ids, the
// account's session token (never stored) and the reader-API base URL it talks to. Also the conversion of a reader
// API failure into the runner's error value.
#pragma once

#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

struct TransferRun {
  AppState state;
  std::string task_id;
  std::string account_id;
  std::string token;
  std::string base_url;
};

inline LibraryError api_failure(const ReaderApiError& e) { return LibraryError::other(e.error_key); }

}  // namespace brelm
