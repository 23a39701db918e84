/*
 * Logs, waits until the queued lines reach the savers, stops the logger thread, then aborts.
 */
#include "shared/prog_abort.h"
#include "shared/logger/logger.h"

#include <unistd.h>
#include <cstdlib>

void prog_abort()
{
    log_error << "Program aborted";
    alog::logger().flush();
    alog::logger().waitingFlush();
    alog::logger().stop(true);
    usleep(200000);
    abort();
}
