#pragma once

// Checks that a JSON text is already in the compact form that parsing it
// with RapidJSON and writing it again with CompactWriter gives: no white
// space between tokens, strings with only the writer's own escapes,
// numbers as the writer prints them. Such a text can be taken as it stands
// instead of being written again.

#include <cstddef>

namespace communication {
namespace serialization {
namespace json {

// Length of the value that starts at `begin` (and ends before `end`) when
// it is valid JSON in that compact form; 0 when it is not, or when the scan
// cannot tell (the caller then takes the general way).
size_t compactValueLength(const char* begin, const char* end);

// Length of the string value (quotation marks included) that starts at
// `begin`, under the same rule; 0 when it is not such a string.
// `escaped` is set when the string holds an escape sequence.
size_t compactStringLength(const char* begin, const char* end, bool& escaped);

} // namespace json
} // namespace serialization
} // namespace communication
