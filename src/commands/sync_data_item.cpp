#include "commands/sync_data_item.h"

namespace communication {
namespace data {

bool DataItem::isNoValue(const QString& text)
{
    return text.isEmpty() || (text == QLatin1String("NA")) || (text == QLatin1String("None"));
}

QDate DataItem::toDate(qint32 secondsSinceEpoch)
{
    if (secondsSinceEpoch == 0)
        return QDate();

    // Local time of the instant; the product needs 64 bits
    return QDateTime::fromMSecsSinceEpoch(qint64(secondsSinceEpoch) * 1000).date();
}

} // namespace data
} // namespace communication
