/*
 * Scope guards that take an XGBoost booster or matrix handle at construction and free it on
 * destruction. Default construction is disabled, so every guard must be given a handle.
 */
#pragma once

// Scope guards of XGBoost handles

#include "shared/defmac.h"

#include <xgboost/c_api.h>

namespace xgb {

struct AutoXGBoosterFree
{
    explicit AutoXGBoosterFree(BoosterHandle h) : hBooster(h) {}
    ~AutoXGBoosterFree();

    DISABLE_DEFAULT_CONSTRUCT(AutoXGBoosterFree)

    BoosterHandle hBooster;
};

struct AutoXGDMatrixFree
{
    explicit AutoXGDMatrixFree(DMatrixHandle h) : hMatrix(h) {}
    ~AutoXGDMatrixFree();

    DISABLE_DEFAULT_CONSTRUCT(AutoXGDMatrixFree)

    DMatrixHandle hMatrix;
};

} // namespace xgb
