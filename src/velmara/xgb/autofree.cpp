/*
 * Destructors of the XGBoost handle guards: each one logs at debug2 and frees its handle through
 * the C API, but only when the handle is non-null.
 */
#include "autofree.h"

#include "shared/logger/logger.h"

#define log_debug2_m alog::logger().debug2(alog_line_location, "XGB")

namespace xgb {

AutoXGBoosterFree::~AutoXGBoosterFree()
{
    log_debug2_m << "AutoXGBoosterFree destructor";
    if (hBooster)
        XGBoosterFree(hBooster);
}

AutoXGDMatrixFree::~AutoXGDMatrixFree()
{
    log_debug2_m << "AutoXGDMatrixFree destructor";
    if (hMatrix)
        XGDMatrixFree(hMatrix);
}

} // namespace xgb
