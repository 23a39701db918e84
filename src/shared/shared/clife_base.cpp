#include "shared/clife_base.h"

// Out of line on purpose: inlined into a class with several bases, the
// deleting call draws a false -Wfree-nonheap-object from GCC 12
void clife_base::release() const
{
    if (_clife_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
