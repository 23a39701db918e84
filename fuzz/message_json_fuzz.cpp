// Fuzz target: packets decoded as JSON messages

#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::runOne(fuzz::checkMessageJson, data, size);
}
