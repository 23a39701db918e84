#pragma once

// Row cache of a SQL result: a forward-only result keeps the current row,
// a scrollable one every fetched row. Subclasses fetch through gotoNext().

#include <QSqlResult>
#include <QVariant>
#include <QVector>

namespace db {

// Values of the cached rows with their database NULL flags
class RowCache
{
public:
    void set(int idx, QVariant&& value)
    {
        _values[idx] = std::move(value);
        _nulls[idx] = 0;
    }
    void setNull(int idx, QVariant&& value)
    {
        _values[idx] = std::move(value);
        _nulls[idx] = 1;
    }

private:
    QVector<QVariant> _values;
    QVector<char> _nulls;
    friend class CachedResult;
};

class CachedResult : public QSqlResult
{
public:
    QVariant data(int i) override;
    bool isNull(int i) override;
    bool fetch(int i) override;
    bool fetchNext() override;
    bool fetchPrevious() override;
    bool fetchFirst() override;
    bool fetchLast() override;

protected:
    explicit CachedResult(const QSqlDriver*);

    // Fetches the next row into the cache at offset rowIdx; a negative offset
    // skips the row without storing it
    virtual bool gotoNext(RowCache&, int rowIdx) = 0;

    // Prepares the cache for rows of colCount columns
    void init(int colCount);

    // Empties the cache: before the first row, inactive, no columns
    void cleanup();

    int colCount() const { return _colCount; }

private:
    bool cacheNext();
    bool canSeek(int i) const;
    int valueIndex(int i) const;
    void resizeCache(int size);

private:
    RowCache _cache;
    int _colCount = {0};
    int _rowCacheEnd = {0};
    bool _atEnd = {false};
};

} // namespace db
