/*
 * Builds QSqlResult's cursor moves on one primitive, gotoNext(), which a subclass provides. A
 * forward-only result keeps a single row of colCount values and overwrites it on each fetch. A
 * scrollable result appends each row at at()*colCount, so earlier rows are read back without going
 * to the database. _rowCacheEnd counts the values filled so far, and _atEnd records that the
 * source has run out. init() must be given the column count before any fetch.
 */
#include "database/cached_result.h"

namespace db {

CachedResult::CachedResult(const QSqlDriver* drv) : QSqlResult(drv)
{}

void CachedResult::resizeCache(int size)
{
    _cache._values.resize(size);
    _cache._nulls.resize(size);
}

void CachedResult::init(int colCount)
{
    cleanup();
    _colCount = colCount;
    if (isForwardOnly())
        resizeCache(colCount);
}

void CachedResult::cleanup()
{
    setAt(QSql::BeforeFirstRow);
    setActive(false);
    _cache._values.clear();
    _cache._nulls.clear();
    _colCount = 0;
    _rowCacheEnd = 0;
    _atEnd = false;
}

int CachedResult::valueIndex(int i) const
{
    if (i < 0 || i >= _colCount || at() < 0)
        return -1;
    const int idx = isForwardOnly() ? i : at() * _colCount + i;
    // Example: with 3 columns, row 2 and column 1 give index 7, which is valid only when at least
    // 8 values are cached.
    return (idx < _rowCacheEnd) ? idx : -1;
}

QVariant CachedResult::data(int i)
{
    const int idx = valueIndex(i);
    return (idx < 0) ? QVariant() : _cache._values.at(idx);
}

bool CachedResult::isNull(int i)
{
    const int idx = valueIndex(i);
    // An index outside the cached rows reads as NULL.
    return (idx < 0) ? true : bool(_cache._nulls.at(idx));
}

bool CachedResult::canSeek(int i) const
{
    if (isForwardOnly() || i < 0)
        return false;
    // Row i is cached when its last value, at index (i+1)*colCount-1, lies below _rowCacheEnd.
    return _rowCacheEnd >= (i + 1) * _colCount;
}

bool CachedResult::cacheNext()
{
    if (_atEnd)
        return false;

    int rowIdx = 0;
    if (isForwardOnly())
    {
        resizeCache(_colCount);
        _rowCacheEnd = _colCount;
    }
    else
    {
        rowIdx = _rowCacheEnd;
        _rowCacheEnd += _colCount;
        resizeCache(_rowCacheEnd);
    }

    if (!gotoNext(_cache, rowIdx))
    {
        if (!isForwardOnly())
        {
            // A failed read gives back the slot reserved for it, so _rowCacheEnd stays a whole
            // number of rows.
            _rowCacheEnd -= _colCount;
            resizeCache(_rowCacheEnd);
        }
        _atEnd = true;
        setAt(QSql::AfterLastRow);
        return false;
    }
    setAt(at() + 1);
    return true;
}

bool CachedResult::fetch(int i)
{
    if (!isActive() || i < 0)
        return false;
    if (at() == i)
        return true;

    if (isForwardOnly())
    {
        // Only forward moves; rows in between are skipped without storing
        if (at() > i || at() == QSql::AfterLastRow)
            return false;
        // Rows before i are skipped with offset -1; cacheNext() stores only row i itself.
        while (at() < i - 1)
        {
            if (!gotoNext(_cache, -1))
            {
                _atEnd = true;
                setAt(QSql::AfterLastRow);
                return false;
            }
            setAt(at() + 1);
        }
        return cacheNext();
    }

    if (canSeek(i))
    {
        setAt(i);
        return true;
    }
    if (_rowCacheEnd > 0)
        setAt(_rowCacheEnd / _colCount - 1);
    while (at() < i)
    {
        if (!cacheNext())
            return false;
    }
    return true;
}

bool CachedResult::fetchNext()
{
    if (canSeek(at() + 1))
    {
        setAt(at() + 1);
        return true;
    }
    return cacheNext();
}

bool CachedResult::fetchPrevious()
{
    return fetch(at() - 1);
}

bool CachedResult::fetchFirst()
{
    if (isForwardOnly() && at() != QSql::BeforeFirstRow)
        return false;
    if (canSeek(0))
    {
        setAt(0);
        return true;
    }
    return cacheNext();
}

bool CachedResult::fetchLast()
{
    if (_atEnd)
    {
        if (isForwardOnly())
            return false;
        return fetch(_rowCacheEnd / qMax(_colCount, 1) - 1);
    }

    int i = at();
    while (fetchNext())
        ++i;

    // A forward-only result keeps no old rows, so the cursor is simply placed on the last row
    // read, i.
    if (isForwardOnly() && _atEnd)
    {
        setAt(i);
        return true;
    }
    return fetch(i);
}

} // namespace db
