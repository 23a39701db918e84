#include "service/startup.h"

#include <malloc.h>

#include <cstdlib>

int main(int argc, char* argv[])
{
    // Every task runs on a thread of its own, and glibc gives busy threads
    // arenas of their own that keep what they freed: without a bound the
    // resident size of a long-running service creeps up with each new task
    // thread. MALLOC_ARENA_MAX in the environment still decides when set.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);

    return velmara::run(argc, argv);
}
