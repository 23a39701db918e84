/*
 * Runs one XGBoost prediction and records why it failed. applyModel() creates a booster and a
 * matrix and moves both into optional auto-free holders, so they are released with the object and
 * not before. It then calls predict(), which leaves _values pointing into memory owned by the
 * booster. Each failure path goes through fail(), and the caller reads the outcome through fault()
 * and failedCall().
 */
#include "predict.h"

#include <limits>

namespace xgb {

namespace {

// The missing-value marker of training: a true 0.0 stays a value
const float missing = std::numeric_limits<float>::quiet_NaN();

} // namespace

// Always returns false, so that a caller can write return fail(...).
bool Prediction::fail(Fault fault, const char* call)
{
    _fault = fault;
    _failedCall = call;
    return false;
}

bool Prediction::predict(BoosterHandle booster, DMatrixHandle matrix, qint64 rows)
{
    // These are reset before the call, so a failure never leaves the pointer or count of an
    // earlier prediction visible.
    _rows = rows;
    _values = nullptr;
    _count = 0;
    // The three zeros ask for plain predictions: no option mask, no tree limit, and not training.
    if (XGBoosterPredict(booster, matrix, 0, 0, 0, &_count, &_values) != 0)
        return fail(CallFailed, "XGBoosterPredict()");
    // A model that returns more than one value per row gives a count above rows and is refused
    // here.
    if (qint64(_count) != rows)
        return fail(CountRefused);
    _fault = NoFault;
    _failedCall = nullptr;
    return true;
}

bool Prediction::applyModel(const QByteArray& model, task::Ret2DArray& data, qint64 rows,
                            const ParamSet* options)
{
    BoosterHandle booster = nullptr;
    if (XGBoosterCreate(nullptr, 0, &booster) != 0)
        return fail(CallFailed, "XGBoosterCreate()");
    // The booster is held right away, so it is freed even when a later step returns early.
    _booster.emplace(booster);

    if (options && !applyOptions(booster, *options).isSuccess())
        return fail(OptionRefused);
    if (XGBoosterLoadModelFromBuffer(booster, model.constData(), bst_ulong(model.size())) != 0)
        return fail(CallFailed, "XGBoosterLoadModelFromBuffer()");

    // A missing "nthread" gives an empty string, and toInt() turns that into 0.
    const int nthread = options ? options->value("nthread").toInt() : 0;
    DMatrixHandle matrix = nullptr;
    if (XGDMatrixCreateFromMat_omp(data.ptr(), bst_ulong(data.rows()), bst_ulong(data.columns()),
                                   missing, &matrix, nthread)
        != 0)
        return fail(CallFailed, "XGDMatrixCreateFromMat()");
    _matrix.emplace(matrix);
    // data is freed only after XGBoost has copied it; on every earlier failure it is left intact.
    data.free();

    return predict(booster, matrix, rows);
}

} // namespace xgb
