// Reading an envelope that the caller has parsed itself by the strict rules of every answer (a streamed answer),
// for the few readers that cannot hand over the answer's text.
#pragma once

#include <optional>

#include <boost/json/value.hpp>

#include "reader_api/api_response.hpp"

namespace brelm {

// The rules of `parse_envelope` over the parsed value.
std::optional<EnvelopeHead> read_envelope(const boost::json::value& envelope, const PayloadReader& read_data);

}  // namespace brelm
