// Stopping the background work at exit (see background_stop.hpp).
#include "app/background_stop.hpp"

#include "cloud/transfer_runs.hpp"
#include "core/process_stop.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

void end_background_work(Runtime& runtime) {
  request_process_stop();  // long reads on the pools give up between their pieces
  // Runners first: a transfer that sees its request fail must know it was cut short, and leave its task RUNNING
  // for the start-up recovery rather than record an error.
  stop_transfer_runners();
  stop_reader_api_requests();
  runtime.shutdown();
}

}  // namespace brelm
