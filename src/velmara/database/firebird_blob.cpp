// Blobs and arrays of the Firebird driver's statements.

#include "database/firebird_array.h"
#include "database/firebird_result.h"

#include <QSqlError>

namespace db {
namespace firebird {

namespace {

// Largest piece moved by one isc_get_segment or isc_put_segment call; it also fits the unsigned
// short length those calls take.
constexpr int blobSegment = 16383;

// Blob handle of one read or write: a handle still open at scope end is
// cancelled (a blob being written is dropped, one being read is closed)
class BlobHandle
{
public:
    BlobHandle() = default;
    // The cancel's status is read by nobody, since a destructor has no way to report it; a handle
    // zeroed by a successful close is skipped here.
    ~BlobHandle()
    {
        if (_handle)
        {
            Status status;
            isc_cancel_blob(status.get(), &_handle);
        }
    }

    // Copying is deleted so that two guards can never cancel the same library handle.
    BlobHandle(const BlobHandle&) = delete;
    BlobHandle& operator= (const BlobHandle&) = delete;

    // The address is handed to isc_open_blob2 and isc_create_blob2, which write the new handle
    // into _handle.
    isc_blob_handle* get() { return &_handle; }

    // Closes the handle, keeping a blob being written; the library zeroes
    // the handle on success, a handle it failed to close is cancelled later
    void close(Status& status) { isc_close_blob(status.get(), &_handle); }

private:
    // Zero means no open blob, which is what the destructor tests.
    isc_blob_handle _handle = {0};
};

} // namespace

// Reads the whole blob with the given id in this result's transaction into one QByteArray; an
// invalid QVariant means the open or a read failed, and the error is already recorded by
// checkError.
QVariant Result::fetchBlob(ISC_QUAD* bId)
{
    BlobHandle handle;
    Status status;
    isc_open_blob2(status.get(), _drv->ibase(), transact(), handle.get(), bId, 0, nullptr);
    if (checkError("Unable to open BLOB", QSqlError::StatementError, status.data(), __func__,
                   __LINE__))
        return QVariant();

    QByteArray ba;
    // The buffer always keeps one full segment of free room after the bytes read so far, so each
    // call may write up to blobSegment bytes at ba.data() + read.
    ba.resize(blobSegment);
    qsizetype read = 0;
    unsigned short len = 0;
    while (true)
    {
        // A zero return delivered a whole segment, and a nonzero return with isc_segment a partial
        // one; both carry data in len. Any other status ends the loop. For example, 40000 bytes
        // may arrive as 16383, 16383 and 7234, with read ending at 40000.
        const ISC_STATUS stat = isc_get_segment(status.get(), handle.get(), &len, blobSegment,
                                                ba.data() + read);
        if (stat != 0 && status.v[1] != isc_segment)
            break;
        read += len;
        ba.resize(read + blobSegment);
    }
    // Drops the spare segment of room left by the last resize.
    ba.resize(read);

    // isc_segstr_eof is the normal end of the stream, so checkError is only consulted for any
    // other code, and a clean read records no error.
    const bool failed = (status.v[1] != isc_segstr_eof)
                        && checkError("Unable to read BLOB", QSqlError::StatementError,
                                      status.data(), __func__, __LINE__);
    // A separate status keeps the close from overwriting the read error; the handle is closed on
    // both paths before returning.
    Status closeStatus;
    handle.close(closeStatus);
    if (failed)
        return QVariant();
    return ba;
}

// Creates a new blob whose id the library writes into the parameter's sqldata, then sends the
// bytes in pieces of at most blobSegment. For 40000 bytes, i takes 0, 16383 and 32766, writing
// 16383, 16383 and 7234 bytes. An empty array writes no segment and yields an empty blob.
bool Result::writeBlob(XSQLVAR& var, const QByteArray& ba)
{
    BlobHandle handle;
    ISC_QUAD* bId = reinterpret_cast<ISC_QUAD*>(var.sqldata);
    Status status;
    isc_create_blob2(status.get(), _drv->ibase(), transact(), handle.get(), bId, 0, nullptr);
    if (checkError("Unable to create BLOB", QSqlError::StatementError, status.data(), __func__,
                   __LINE__))
        return false;

    for (qsizetype i = 0; i < ba.size(); i += blobSegment)
    {
        // qMin keeps n within the unsigned short length that isc_put_segment takes.
        const auto n = static_cast<unsigned short>(qMin(ba.size() - i, qsizetype(blobSegment)));
        isc_put_segment(status.get(), handle.get(), n, ba.constData() + i);
        // A half-written blob is dropped by the handle's guard
        if (checkError("Unable to write BLOB", QSqlError::UnknownError, status.data(), __func__,
                       __LINE__))
            return false;
    }

    // The close's status is not examined; a handle the close left open is cancelled by the guard
    // at scope end.
    status.clear();
    handle.close(status);
    return true;
}

// Fills desc (element type, element length, bounds of each dimension) from the system tables, by
// relation and column name.
bool Result::lookupArray(const XSQLVAR& var, ISC_ARRAY_DESC& desc)
{
    // The column's own name: an alias is unknown to the system tables, and
    // parameters have none
    const QByteArray relname {var.relname, var.relname_length};
    const QByteArray fieldname {var.sqlname, var.sqlname_length};

    Status status;
    isc_array_lookup_bounds(status.get(), _drv->ibase(), transact(), relname.constData(),
                            fieldname.constData(), &desc);
    return !checkError("Could not find array", QSqlError::StatementError, status.data(), __func__,
                       __LINE__);
}

// Reads the whole array with id arr and returns its elements as one flat list in storage order;
// any failure gives an empty list.
QVariant Result::fetchArray(const XSQLVAR& var, ISC_QUAD* arr)
{
    ISC_ARRAY_DESC desc;
    if (!lookupArray(var, desc))
        return QVariant(QList<QVariant>());

    QList<short> counts;
    qint64 total = 1;
    for (int i = 0; i < desc.array_desc_dimensions; ++i)
    {
        // Size of a dimension is upper - lower + 1, so bounds 1..3 and 0..4 give counts 3 and 5,
        // and total 15.
        const short n = short(desc.array_desc_bounds[i].array_bound_upper
                              - desc.array_desc_bounds[i].array_bound_lower + 1);
        counts.append(n);
        // A negative size is clamped to 0 so that total cannot turn negative.
        total *= qMax(short(0), n);
    }

    const bool varying = (desc.array_desc_dtype == blr_varying
                          || desc.array_desc_dtype == blr_varying2);
    qint64 elemLen = desc.array_desc_length;
    if (varying)
        elemLen += 2;
    // Varying elements carry two more bytes each, and the buffer is doubled for them: a length of
    // 10 with 15 elements gives elemLen 12 and bufLen 15 * 12 * 2 = 360.
    ISC_LONG bufLen = ISC_LONG(total * elemLen * (varying ? 2 : 1));

    QByteArray buffer {qsizetype(bufLen), '\0'};
    Status status;
    isc_array_get_slice(status.get(), _drv->ibase(), transact(), arr, &desc, buffer.data(),
                        &bufLen);
    if (checkError("Could not get array data", QSqlError::StatementError, status.data(), __func__,
                   __LINE__))
        return QVariant(QList<QVariant>());

    // readArrayBuffer walks the dimensions with counts, starting at dimension 0; its returned end
    // position is not used.
    QList<QVariant> list;
    readArrayBuffer(list, buffer.constData(), buffer.constData() + buffer.size(), 0, counts, &desc,
                    _drv->textCodec());
    return QVariant(list);
}

bool Result::writeArray(XSQLVAR& var, const QList<QVariant>& list)
{
    // Used only to fill the "%1" of the error messages below.
    const QString name = (var.aliasname_length > 0)
                             ? QString::fromLatin1(var.aliasname, var.aliasname_length)
                             : QString::fromLatin1(var.sqlname, var.sqlname_length);
    ISC_ARRAY_DESC desc;
    if (!lookupArray(var, desc))
        return false;

    // Product of all dimension sizes: a single dimension 1..10 gives 10, so a list of 11 entries
    // is refused below.
    qint64 count = 1;
    for (int i = 0; i < desc.array_desc_dimensions; ++i)
        count *= (desc.array_desc_bounds[i].array_bound_upper
                  - desc.array_desc_bounds[i].array_bound_lower + 1);

    if (list.size() > count)
    {
        setLastError(QSqlError(QString("Array size missmatch: size of %1 is %2, "
                                       "size of provided list is %3")
                                   .arg(name)
                                   .arg(count)
                                   .arg(list.size()),
                               QString(), QSqlError::StatementError, QLatin1String("-1")));
        return false;
    }

    // Scaled elements would need a conversion of every value: refused
    if (var.sqlscale < 0
        && (desc.array_desc_dtype == blr_short || desc.array_desc_dtype == blr_long
            || desc.array_desc_dtype == blr_int64))
    {
        setLastError(QSqlError(QString("Arrays of scaled numerics are not supported: %1").arg(name),
                               QString(), QSqlError::StatementError, QLatin1String("-1")));
        return false;
    }

    const bool varying = (desc.array_desc_dtype == blr_varying
                          || desc.array_desc_dtype == blr_varying2);
    // The buffer holds count elements of elemLen bytes with no doubling; it starts zeroed, so
    // elements the list does not supply are sent as zero bytes.
    const qint64 elemLen = desc.array_desc_length + (varying ? 2 : 0);
    ISC_LONG bufLen = ISC_LONG(elemLen * count);
    QByteArray buffer {qsizetype(bufLen), '\0'};

    // The element's Qt type, taken from its descriptor type code; a negative scale turns integer
    // codes into Double.
    const int type = qFirebirdTypeName(desc.array_desc_dtype, var.sqlscale < 0);
    QString error;
    // A null return means failure, with error holding a message whose "%1" is filled with the
    // column name just below.
    if (!createArrayBuffer(buffer.data(), buffer.data() + buffer.size(), list, type, 0, &desc,
                           error, _drv->textCodec()))
    {
        setLastError(QSqlError(error.arg(name), QString(), QSqlError::StatementError,
                               QLatin1String("-1")));
        return false;
    }

    Status status;
    // The slice is written against the array id in the parameter's sqldata; bufLen is the full
    // buffer size computed above.
    isc_array_put_slice(status.get(), _drv->ibase(), transact(),
                        reinterpret_cast<ISC_QUAD*>(var.sqldata), &desc, buffer.data(), &bufLen);
    if (checkError("Failed call isc_array_put_slice()", QSqlError::UnknownError, status.data(),
                   __func__, __LINE__))
        return false;

    return true;
}

} // namespace firebird
} // namespace db
