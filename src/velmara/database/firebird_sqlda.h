#pragma once

// Descriptors (XSQLDA) of statement parameters and columns.

#include <ibase.h>

namespace db {
namespace firebird {

// A zeroed descriptor with one slot (frees the given one first)
bool createDA(XSQLDA*&);

// A zeroed descriptor with n slots (frees the given one first)
bool enlargeDA(XSQLDA*&, int n);

// Allocates the value buffers and null indicators of the used slots. Types
// the driver does not bind get no buffer, unless bufferUnknown is set (a
// column of such a type must still be fetched; it reads as no value)
void initDA(XSQLDA*, bool bufferUnknown = false);

// Frees the buffers and the descriptor, sets the pointer to null
void deleteDA(XSQLDA*&);

} // namespace firebird
} // namespace db
