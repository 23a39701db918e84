// Fuzz target: packets decoded as binary messages

#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::runOne(fuzz::checkMessageBinary, data, size);
}
