// The bodies of the transfer commands as plain functions: they check the account, the catalogue and the local
// source, move task rows and start runners; they never wait for a transfer. The upload and resume bodies hash the
// source and may call the server, so the command layer runs them on the blocking pool.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/transfer_runs.hpp"

namespace brelm {

// `wake_sync` is the sync loop's wake-up signal.
LibraryResult<std::string> start_reader_upload(const AppState& state, const TransferServices& services,
                                               const std::function<void()>& wake_sync, const std::string& cloud_id);
LibraryResult<std::string> start_reader_download(const AppState& state, const TransferServices& services,
                                                 const std::string& cloud_id);
LibraryResult<void> resume_reader_transfer(const AppState& state, const TransferServices& services,
                                           const std::function<void()>& wake_sync, const std::string& task_id);
LibraryResult<void> cancel_reader_transfer(const AppState& state, const TransferServices& services,
                                           const std::string& task_id);
LibraryResult<void> pause_reader_transfer(const AppState& state, const std::string& task_id);

}  // namespace brelm
