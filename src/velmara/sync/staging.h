#pragma once

// The staging insert of claim lines into SYNC_TMP_DATA

#include "commands/sync_data_item.h"

#include "database/firebird_transact.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

#include <memory>
#include <unordered_set>

namespace dornsync {

// INSERT INTO SYNC_TMP_DATA with the 80 columns as named parameters
const QString& stagingInsert();

// Binds the line's values to the parameters of stagingInsert(): texts
// "", "NA" and "None" and date fields of 0 become NULL
void bindItem(QSqlQuery&, const communication::data::DataItem&);

// The lines of one transaction's staging, inserted in blocks of many rows
// (one EXECUTE BLOCK with the values as parameters), with the number of
// distinct (TIME_MARK, GKEY) pairs kept as the lines go in.
class Staging
{
public:
    explicit Staging(const db::firebird::Transaction::Ptr&);
    ~Staging();

    Staging(const Staging&) = delete;
    Staging& operator= (const Staging&) = delete;

    const db::firebird::Transaction::Ptr& transact() const { return _transact; }

    // Readies the statements for the lines of one packet; false when one
    // cannot be prepared
    bool prepare(const QList<communication::data::DataItem>&);

    // The lines the next insert() takes when this many remain
    int nextRows(int remaining) const;

    // Inserts the lines [from, from + rows) of the packet given to prepare()
    // (rows from nextRows()). On a failure failed is the index of the line
    // that could not be inserted, and nothing of the call stays staged.
    bool insert(const QList<communication::data::DataItem>&, int from, int rows, int& failed);

    // Distinct (TIME_MARK, GKEY) pairs among the lines inserted so far
    quint64 distinctCount() const { return quint64(_keys.size()); }

    // Most lines of one block
    static const int maxBlockRows = 20;

private:
    struct Key
    {
        QUuid gkey;        // the nil UUID is stored as NULL
        qint64 mark = {0}; // the stored timestamp (date and time of day)
        bool hasMark = {false};
        bool operator== (const Key& k) const
        {
            return mark == k.mark && hasMark == k.hasMark && gkey == k.gkey;
        }
    };
    struct KeyHash
    {
        size_t operator() (const Key&) const;
    };
    static Key keyOf(const communication::data::DataItem&);

    bool insertOne(const communication::data::DataItem&);

    db::firebird::Transaction::Ptr _transact;
    std::unique_ptr<QSqlQuery> _single;    // one line
    QHash<QByteArray, QSqlQuery*> _blocks; // a block by its text widths
    QSqlQuery* _block = {nullptr};         // the block of the packet
    int _blockRows = {0};
    QByteArray _widths; // of the text parameters, in steps of 8 characters
    std::unordered_set<Key, KeyHash> _keys;
};

} // namespace dornsync
