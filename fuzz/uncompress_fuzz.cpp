// Fuzz target: bodies in the qCompress form inflated within a limit

#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::runOne(fuzz::checkUncompress, data, size);
}
