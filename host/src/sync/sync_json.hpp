// The JSON text form of the values the sync store assembles key by key (push payloads, snapshots): compact, the
// members of every object in ascending byte order of their keys, and floating numbers always written as floating
// numbers ("1.0", not "1"), so that a payload reads back as the same value it was built from.
#pragma once

#include <string>

#include <boost/json/value.hpp>

namespace brelm {

std::string sorted_json_text(const boost::json::value& value);
void append_sorted_json(std::string& out, const boost::json::value& value);

}  // namespace brelm
