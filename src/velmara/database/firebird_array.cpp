/*
 * Converts between the flat buffer of a database array and lists of QVariant. readArrayBuffer()
 * walks the dimensions recursively, appends the elements of the innermost dimension to one flat
 * list, and returns where it stopped. createArrayBuffer() checks a nested list against the
 * descriptor's bounds and writes the elements in the element type the descriptor gives. Both move
 * a pointer through the buffer and check it against end before each element, so a short buffer
 * ends a read early or makes a write fail.
 */
#include "database/firebird_array.h"

#include <cstring>

namespace db {
namespace firebird {

namespace {

template<typename T>
const char* toList(const char* buf, const char* end, int count, QList<QVariant>& list)
{
    // Stops after count elements or at the first element that would pass end. memcpy avoids
    // reading a T from an unaligned address.
    for (int i = 0; i < count && buf + sizeof(T) <= end; ++i)
    {
        T v;
        memcpy(&v, buf, sizeof(T));
        list.append(QVariant::fromValue(v));
        buf += sizeof(T);
    }
    return buf;
}

template<typename T>
char* fillList(char* buf, const char* end, const QList<QVariant>& list)
{
    for (const QVariant& val : list)
    {
        if (buf + sizeof(T) > end)
            return nullptr;
        // A value that does not convert is written as a default-constructed T.
        const T v = qvariant_cast<T>(val);
        memcpy(buf, &v, sizeof(T));
        buf += sizeof(T);
    }
    return buf;
}

const char* readText(const char* buf, const char* end, int count, int step, int len,
                     QList<QVariant>& list, const TextCodec& codec)
{
    for (int i = 0; i < count && buf + step <= end; ++i)
    {
        // The text ends at the first zero byte or after len bytes, whichever comes first.
        const size_t n = strnlen(buf, size_t(len));
        list.append(decodeText(buf, qsizetype(n), codec));
        buf += step;
    }
    return buf;
}

} // namespace

const char* readArrayBuffer(QList<QVariant>& list, const char* buffer, const char* end,
                            short curDim, const QList<short>& counts, const ISC_ARRAY_DESC* desc,
                            const TextCodec& codec)
{
    // dim is the index of the last dimension; counts holds one element count per dimension,
    // outermost first.
    const short dim = short(counts.count() - 1);
    if (curDim < 0 || curDim > dim)
        return buffer;

    // A negative count reads nothing.
    const int count = qMax(short(0), counts.at(curDim));
    if (curDim != dim)
    {
        // Example: counts {2,3} reads two runs of 3 elements, six in all, appended to the same
        // flat list.
        for (int i = 0; i < count; ++i)
            buffer = readArrayBuffer(list, buffer, end, short(curDim + 1), counts, desc, codec);
        return buffer;
    }

    switch (desc->array_desc_dtype)
    {
        case blr_short:
        {
            // Shorts are read as qint16 and then stored as int values.
            QList<QVariant> l;
            buffer = toList<qint16>(buffer, end, count, l);
            for (const QVariant& v : l)
                list.append(int(v.value<qint16>()));
            return buffer;
        }
        case blr_long:
            return toList<qint32>(buffer, end, count, list);
        case blr_int64:
            return toList<qlonglong>(buffer, end, count, list);
        case blr_float:
            return toList<float>(buffer, end, count, list);
        case blr_double:
            return toList<double>(buffer, end, count, list);

        case blr_sql_date:
            for (int i = 0; i < count && buffer + sizeof(ISC_DATE) <= end; ++i)
            {
                list.append(fromDate(buffer));
                buffer += sizeof(ISC_DATE);
            }
            return buffer;

        case blr_sql_time:
            for (int i = 0; i < count && buffer + sizeof(ISC_TIME) <= end; ++i)
            {
                list.append(fromTime(buffer));
                buffer += sizeof(ISC_TIME);
            }
            return buffer;

        case blr_timestamp:
            for (int i = 0; i < count && buffer + sizeof(ISC_TIMESTAMP) <= end; ++i)
            {
                list.append(fromTimeStamp(buffer));
                buffer += sizeof(ISC_TIMESTAMP);
            }
            return buffer;

        case blr_text:
        case blr_text2:
            // A fixed text element takes exactly its declared length.
            return readText(buffer, end, count, desc->array_desc_length, desc->array_desc_length,
                            list, codec);

        case blr_varying:
        case blr_varying2:
            // A varying element advances by its declared length plus 2 bytes, while at most the
            // declared length is decoded.
            return readText(buffer, end, count, desc->array_desc_length + 2,
                            desc->array_desc_length, list, codec);

        default:
            return buffer;
    }
}

char* createArrayBuffer(char* buffer, const char* end, const QList<QVariant>& list, int type,
                        short curDim, const ISC_ARRAY_DESC* desc, QString& error,
                        const TextCodec& codec)
{
    const ISC_ARRAY_BOUND& bounds = desc->array_desc_bounds[curDim];
    // Example: bounds 1..5 give an extent of 5, so the list must have exactly five items.
    const int extent = bounds.array_bound_upper - bounds.array_bound_lower + 1;
    if (list.size() != extent)
    {
        error = QLatin1String("Array size mismatch. Fieldname: %1. ")
                + QString("Expected size: %1, supplied size: %2").arg(extent).arg(list.size());
        return nullptr;
    }

    if (curDim != desc->array_desc_dimensions - 1)
    {
        for (const QVariant& val : list)
        {
            // Each item of an outer dimension must itself be a list.
            if (val.metaType().id() != QMetaType::QVariantList)
            {
                error = QLatin1String("Array dimensons mismatch. Fieldname: %1");
                return nullptr;
            }
            buffer = createArrayBuffer(buffer, end, val.toList(), type, short(curDim + 1), desc,
                                       error, codec);
            // A null from a deeper level carries its error up unchanged.
            if (!buffer)
                return nullptr;
        }
        return buffer;
    }

    const int elemLen = desc->array_desc_length;
    switch (type)
    {
        // The storage width follows the descriptor: an int takes 2 bytes for a short element and 4
        // bytes otherwise.
        case QMetaType::Int:
        case QMetaType::UInt:
            if (desc->array_desc_dtype == blr_short)
                return fillList<qint16>(buffer, end, list);
            return fillList<qint32>(buffer, end, list);

        case QMetaType::Double:
            if (desc->array_desc_dtype == blr_float)
                return fillList<float>(buffer, end, list);
            return fillList<double>(buffer, end, list);

        case QMetaType::LongLong:
            return fillList<qint64>(buffer, end, list);

        // Both 64-bit types copy 8 bytes, and an unsigned value goes in with its bits unchanged.
        case QMetaType::ULongLong:
            return fillList<quint64>(buffer, end, list);

        case QMetaType::QString:
        {
            const bool varying = (desc->array_desc_dtype == blr_varying
                                  || desc->array_desc_dtype == blr_varying2);
            // A varying element takes 2 more bytes: the text, zero bytes after it
            const int step = elemLen + (varying ? int(sizeof(short)) : 0);
            for (const QVariant& val : list)
            {
                // The whole step must fit, including the 2 extra bytes of a varying element.
                if (buffer + step > end)
                    return nullptr;
                qFillBufferWithString(buffer, qint16(elemLen), val.toString(), varying, true,
                                      codec);
                buffer += step;
            }
            return buffer;
        }
        case QMetaType::QDate:
            for (const QVariant& val : list)
            {
                if (buffer + sizeof(ISC_DATE) > end)
                    return nullptr;
                const ISC_DATE d = toDate(val.toDate());
                memcpy(buffer, &d, sizeof(d));
                buffer += sizeof(d);
            }
            return buffer;

        case QMetaType::QTime:
            for (const QVariant& val : list)
            {
                if (buffer + sizeof(ISC_TIME) > end)
                    return nullptr;
                const ISC_TIME t = toTime(val.toTime());
                memcpy(buffer, &t, sizeof(t));
                buffer += sizeof(t);
            }
            return buffer;

        case QMetaType::QDateTime:
            for (const QVariant& val : list)
            {
                if (buffer + sizeof(ISC_TIMESTAMP) > end)
                    return nullptr;
                const ISC_TIMESTAMP ts = toTimeStamp(val.toDateTime());
                memcpy(buffer, &ts, sizeof(ts));
                buffer += sizeof(ts);
            }
            return buffer;

        // Any other type writes nothing and returns the buffer where it was.
        default:
            return buffer;
    }
}

} // namespace firebird
} // namespace db
