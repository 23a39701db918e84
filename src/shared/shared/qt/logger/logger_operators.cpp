/*
 * Formats Qt values into an alog::Line's buffer. Each operator writes only when line.toLogger() is
 * true, so a disabled line costs no conversion. Strings go out as UTF-8, UUIDs without braces,
 * null host addresses as "undefined", and dates and times day-first. The QVariant printer
 * dispatches on the stored meta type to these printers or to the logger's numeric ones. For user
 * types it tries a conversion to QUuidEx, then to QUuid, and otherwise prints a message naming the
 * type.
 */
#include "shared/qt/logger/logger_operators.h"

#include <QMetaType>

namespace alog {

Line& operator<< (Line& line, const QString& s)
{
    if (line.toLogger())
        line.impl->buff << s.toUtf8().constData();
    return line;
}

Line& operator<< (Line& line, const QByteArray& b)
{
    if (line.toLogger())
        line.impl->buff << b.constData();
    return line;
}

Line& operator<< (Line& line, const QUuid& u)
{
    if (line.toLogger())
        line.impl->buff << u.toByteArray(QUuid::WithoutBraces).constData();
    return line;
}

Line& operator<< (Line& line, const QHostAddress& h)
{
    if (line.toLogger())
    {
        if (h.isNull())
            line.impl->buff << "undefined";
        else
            line.impl->buff << h.toString().toUtf8().constData();
    }
    return line;
}

Line& operator<< (Line& line, const QDate& d)
{
    if (line.toLogger())
        line.impl->buff << d.toString("dd.MM.yyyy").toUtf8().constData();
    return line;
}

Line& operator<< (Line& line, const QTime& t)
{
    if (line.toLogger())
        line.impl->buff << t.toString("hh:mm:ss.zzz").toUtf8().constData();
    return line;
}

Line& operator<< (Line& line, const QDateTime& dt)
{
    if (line.toLogger())
        line.impl->buff << dt.toString("dd.MM.yyyy hh:mm:ss.zzz").toUtf8().constData();
    return line;
}

namespace {

// QVariant::typeName() can be null, for an invalid variant for example; the empty string keeps a
// null pointer out of the stream.
const char* typeName(const QVariant& v)
{
    const char* name = v.typeName();
    return name ? name : "";
}

// A user type that converts to "QUuidEx" or else to QUuid
bool userTypeToUuid(const QVariant& v, QUuid& uuid)
{
    // The type is looked up by name at run time, so this step applies only once QUuidEx is
    // registered as a metatype; otherwise only the plain QUuid conversion is tried.
    const QMetaType uuidEx = QMetaType::fromName("QUuidEx");
    if (uuidEx.isValid() && QMetaType::canConvert(v.metaType(), uuidEx))
    {
        QVariant u = v;
        if (u.convert(uuidEx))
        {
            // The value is read through QUuid's layout, which QUuidEx keeps at 16 bytes, so the
            // bytes are the same UUID.
            uuid = *static_cast<const QUuid*>(u.constData());
            return true;
        }
    }
    const QMetaType quuid = QMetaType::fromType<QUuid>();
    if (QMetaType::canConvert(v.metaType(), quuid))
    {
        QVariant u = v;
        if (u.convert(quuid))
        {
            uuid = u.value<QUuid>();
            return true;
        }
    }
    return false;
}

} // namespace

Line& operator<< (Line& line, const QVariant& v)
{
    if (!line.toLogger())
        return line;

    const int type = v.metaType().id();
    switch (type)
    {
        case QMetaType::Float:
            // Float is widened to double for the numeric printer.
            line << double(v.toFloat());
            break;
        case QMetaType::Bool:
            line << v.toBool();
            break;
        case QMetaType::Int:
            line << v.toInt();
            break;
        case QMetaType::UInt:
            line << v.toUInt();
            break;
        case QMetaType::LongLong:
            line << v.toLongLong();
            break;
        case QMetaType::ULongLong:
            line << v.toULongLong();
            break;
        case QMetaType::Double:
            line << v.toDouble();
            break;
        case QMetaType::QString:
        {
            const QString s = v.toString();
            // An empty string prints as two quote marks, so an empty value still shows in the
            // line.
            if (s.isEmpty())
                line << "\"\"";
            else
                line << s;
            break;
        }
        case QMetaType::QByteArray:
            line << v.toByteArray();
            break;
        case QMetaType::QDate:
        {
            const QDate d = v.toDate();
            // A date inside a QVariant prints in ISO form, year first, unlike the direct QDate
            // printer; an invalid one prints a marker text.
            line << (d.isValid() ? d.toString(Qt::ISODate) : QString("Invalid QDate"));
            break;
        }
        case QMetaType::QTime:
        {
            const QTime t = v.toTime();
            line << (t.isValid() ? t.toString(Qt::ISODate) : QString("Invalid QTime"));
            break;
        }
        case QMetaType::QDateTime:
        {
            const QDateTime dt = v.toDateTime();
            line << (dt.isValid() ? dt.toString(Qt::ISODate) : QString("Invalid QDateTime"));
            break;
        }
        case QMetaType::QUuid:
            // A plain type in Qt 6 (a user type in Qt 4): the UUID form
            line << v.toUuid();
            break;
        default:
            // Types from QMetaType::User upward are user-registered. A built-in type without a
            // case here only gets its name printed.
            if (type >= QMetaType::User)
            {
                QUuid uuid;
                if (userTypeToUuid(v, uuid))
                    line << uuid;
                else
                    line << "Unsupported QVariant user type for logger"
                         << "; Type name: " << typeName(v);
            }
            else
                line << "Unsupported QVariant type for logger"
                     << "; Type name: " << typeName(v);
    }
    return line;
}

} // namespace alog
