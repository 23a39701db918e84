/*
 * Packs data1, data2 and data3 into one word, folds data4 with its last byte highest, and XORs the
 * two.
 */
#include "commands/hash64.h"

quint64 hash64(const QUuid& uuid)
{
    const quint64 head = (quint64(uuid.data3) << 48) | (quint64(uuid.data2) << 32)
                         | quint64(uuid.data1);
    quint64 tail = 0;
    for (int i = 7; i >= 0; --i)
        tail = (tail << 8) | quint64(uuid.data4[i]);
    return head ^ tail;
}
