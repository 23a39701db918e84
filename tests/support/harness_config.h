#pragma once

// A YAML configuration file of the services written by the harness: values
// by dotted key ("section.key"), sections in the order of their first value,
// and whole blocks for lists.

#include <QList>
#include <QString>

namespace test {
namespace service {

class Config
{
public:
    // Text value (written quoted)
    void set(const QString& key, const QString& value);
    void set(const QString& key, const char* value) { set(key, QString::fromUtf8(value)); }

    // Number and flag (written plain)
    void set(const QString& key, int value);
    void set(const QString& key, bool value);

    // A value written exactly as given (e.g. a number as text, or junk)
    void setPlain(const QString& key, const QString& yaml);

    void remove(const QString& key);

    // Text of the value; empty when not set
    QString value(const QString& key) const;

    // A top-level key followed by a block written as given (a list, say)
    void setBlock(const QString& key, const QString& yamlBlock);

    QString toYaml() const;

    // Writes the file readable by its owner only
    bool write(const QString& path) const;

private:
    struct Entry
    {
        QString section;
        QString key;
        QString yaml;
        QString text;
    };
    QList<Entry> _entries;
    QList<QPair<QString, QString>> _blocks;

    void setEntry(const QString& key, const QString& yaml, const QString& text);
};

} // namespace service
} // namespace test
