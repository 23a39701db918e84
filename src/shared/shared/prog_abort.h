#pragma once

// Stops the process on a programming error: logs "Program aborted", writes
// out the log, then calls abort()
[[noreturn]] void prog_abort();
