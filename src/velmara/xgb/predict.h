#pragma once

// Predictions of a booster for a float matrix, and of a saved model: the
// booster and the matrix stay alive as long as the object, since the
// predictions belong to the booster

#include "autofree.h"
#include "options.h"
#include "ret2darray.h"

#include "shared/defmac.h"

#include <QByteArray>

#include <xgboost/c_api.h>

#include <optional>

namespace xgb {

class Prediction
{
public:
    enum Fault
    {
        NoFault,
        OptionRefused, // logged by applyOptions()
        CallFailed,    // failedCall(); XGBGetLastError() tells why
        CountRefused   // count() other than the expected rows
    };

    Prediction() = default;
    DISABLE_DEFAULT_COPY(Prediction)

    // Predictions of the booster for the matrix; a count other than rows
    // is refused
    bool predict(BoosterHandle, DMatrixHandle, qint64 rows);

    // Creates a booster, applies the options when given (before the model
    // is loaded; their "nthread" also builds the matrix, else 0), loads the
    // model, builds the matrix of data with NaN as the missing marker, frees
    // data as soon as XGBoost has copied it, and predicts
    bool applyModel(const QByteArray& model, task::Ret2DArray& data, qint64 rows,
                    const ParamSet* options = nullptr);

    const float* values() const { return _values; }
    qint64 count() const { return qint64(_count); }
    qint64 expectedRows() const { return _rows; }

    Fault fault() const { return _fault; }
    const char* failedCall() const { return _failedCall; }

private:
    bool fail(Fault, const char* call = nullptr);

private:
    std::optional<AutoXGBoosterFree> _booster;
    std::optional<AutoXGDMatrixFree> _matrix;
    const float* _values = {nullptr};
    bst_ulong _count = {0};
    qint64 _rows = {0};
    Fault _fault = {NoFault};
    const char* _failedCall = {nullptr};
};

} // namespace xgb
