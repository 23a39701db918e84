// Fuzz target: binary records of the framework's messages

#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::runOne(fuzz::checkRecords, data, size);
}
