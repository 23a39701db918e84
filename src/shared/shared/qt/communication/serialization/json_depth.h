#pragma once

// Deepest nesting of objects and arrays in a JSON content. Far above any
// message of the protocol; a deeper text is refused as a parse error, so
// that no parse or walk of a document needs more than a small stack. The
// frame of a message adds one level (its root object) to its content's.

namespace communication {
namespace serialization {
namespace json {

constexpr int MaxDepth = 64;

} // namespace json
} // namespace serialization
} // namespace communication
