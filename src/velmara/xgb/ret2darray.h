#pragma once

// Dense row-major float matrix of the learning and scoring data

#include "shared/defmac.h"

#include <QtGlobal>

#include <cstddef>
#include <limits>
#include <memory>

namespace task {

class Ret2DArray
{
public:
    Ret2DArray() = default;
    DISABLE_DEFAULT_COPY(Ret2DArray)

    // Largest element count of a matrix (a signed 32-bit count)
    static constexpr qint64 maxElements = std::numeric_limits<qint32>::max();

    // Releases the current elements and allocates rows x columns of them;
    // false (and empty) when a count is negative or the product, formed in
    // 64 bits, is past maxElements
    bool alloc(qint64 rows, qint64 columns)
    {
        free();
        if (rows < 0 || columns < 0 || (columns != 0 && rows > maxElements / columns))
            return false;
        _array.reset(new float[std::size_t(rows * columns)]);
        _rows = qint32(rows);
        _capacity = rows;
        _columns = qint32(columns);
        return true;
    }

    // Sets the row count, keeping the elements of the rows that stay; grows
    // the storage (by half at least) when it holds fewer rows; false (and
    // unchanged) when the count is negative or past maxElements
    bool resizeRows(qint64 rows);

    void free()
    {
        _array.reset();
        _rows = 0;
        _columns = 0;
        _capacity = 0;
    }

    float* ptr() { return _array.get(); }
    const float* ptr() const { return _array.get(); }
    qint32 rows() const { return _rows; }
    qint32 columns() const { return _columns; }

    float& at(qint32 row, qint32 column) { return _array[std::size_t(row) * _columns + column]; }
    float at(qint32 row, qint32 column) const
    {
        return _array[std::size_t(row) * _columns + column];
    }

private:
    std::unique_ptr<float[]> _array;
    qint32 _rows = {0};
    qint32 _columns = {0};
    qint64 _capacity = {0};
};

} // namespace task
