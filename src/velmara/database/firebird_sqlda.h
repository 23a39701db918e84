#pragma once

// Descriptors (XSQLDA) of statement parameters and columns.

#include <ibase.h>

#include <memory>

namespace db {
namespace firebird {

// Frees the value buffers and null indicators of every slot, then the descriptor
struct SqlDADeleter
{
    void operator() (XSQLDA*) const;
};

// Descriptor that owns its slot buffers
using SqlDA = std::unique_ptr<XSQLDA, SqlDADeleter>;

// A zeroed descriptor with one slot (frees the given one first)
bool createDA(SqlDA&);

// A zeroed descriptor with n slots (frees the given one first)
bool enlargeDA(SqlDA&, int n);

// Allocates the value buffers and null indicators of the used slots. Types
// the driver does not bind get no buffer, unless bufferUnknown is set (a
// column of such a type must still be fetched; it reads as no value)
void initDA(XSQLDA*, bool bufferUnknown = false);

} // namespace firebird
} // namespace db
