// Fuzz target: typed reads of the JSON contents peers send

#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::runOne(fuzz::checkContentJson, data, size);
}
