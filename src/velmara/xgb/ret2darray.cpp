/*
 * Changes a Ret2DArray's row count in place and reallocates only when the new count exceeds the
 * capacity.
 */
#include "ret2darray.h"

#include <algorithm>

namespace task {

bool Ret2DArray::resizeRows(qint64 rows)
{
    if (rows < 0 || (_columns != 0 && rows > maxElements / _columns))
        return false;
    if (rows > _capacity)
    {
        // Example: capacity 100, 10 columns and rows 101 give max(101, 150) = 150, within the
        // limit of 214748364 rows.
        const qint64 limit = _columns != 0 ? maxElements / _columns : rows;
        const qint64 capacity = qMin(qMax(rows, _capacity + _capacity / 2), limit);
        std::unique_ptr<float[]> grown {new float[std::size_t(capacity * _columns)]};
        // Only the current rows are copied. Shrinking never reallocates, so the capacity stays as
        // it was.
        std::copy(_array.get(), _array.get() + std::size_t(_rows) * _columns, grown.get());
        _array = std::move(grown);
        _capacity = capacity;
    }
    _rows = qint32(rows);
    return true;
}

} // namespace task
