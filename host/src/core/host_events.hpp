// Events from the host to the web interface ("reader-open", "reader-publication-invalidated", ...), always sent to
// every window. The shell implements this over its web views; tests use a recording fake.
#pragma once

#include <string>
#include <string_view>

namespace brelm {

class HostEvents {
 public:
  virtual ~HostEvents() = default;
  // `payload_json` is the JSON text of the payload ("null" for none). May be called from any thread; the shell
  // moves the delivery onto the interface thread itself. A failed delivery is the shell's to ignore.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace brelm
