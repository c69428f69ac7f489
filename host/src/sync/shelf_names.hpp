// The name of a shelf that arrives from another device. It is held to what the shelf dialog lets anyone type, as a
// name typed here is, so a hostile or broken device cannot hand every other device a megabyte of name, or one with a
// NUL in it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "core/record_bounds.hpp"

namespace brelm {

// The shelf dialog's limit, in characters (Unicode scalar values).
inline constexpr std::size_t SHELF_NAME_MAX_CHARACTERS = SHELF_NAME_CHARACTERS;

// The snapshot's "name" as a shelf name of this library: without NUL or any other control character and cut to
// SHELF_NAME_MAX_CHARACTERS as every record's text is (record_bounds.hpp); none when the snapshot is no object or
// its name is no usable text. A shelf is never stored under an empty name: the library shows no such shelf, and the
// user could neither see nor rename it.
std::optional<std::string> snapshot_shelf_name(const boost::json::value& snapshot);

}  // namespace brelm
