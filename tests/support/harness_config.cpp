/*
 * Collects settings as "section.key" entries plus whole named YAML blocks and writes them out as
 * one YAML file. Each entry keeps the text written into the YAML and the plain text that value()
 * returns. Setting an existing key updates it in place, so the output order is the order in which
 * keys were first set. toYaml() groups entries under their section in order of first appearance
 * and appends the blocks after them, and write() saves that output.
 */
#include "harness_config.h"

#include <QFile>
#include <QSaveFile>

namespace test {
namespace service {

namespace {

// Backslashes are doubled first, so the ones added before quotes and newlines stay single: c:\x
// becomes "c:\\x" and a"b becomes "a\"b".
QString quoted(const QString& text)
{
    QString res = text;
    res.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return '"' + res + '"';
}

} // namespace

void Config::set(const QString& key, const QString& value)
{
    setEntry(key, quoted(value), value);
}

void Config::set(const QString& key, int value)
{
    setEntry(key, QString::number(value), QString::number(value));
}

void Config::set(const QString& key, bool value)
{
    const QString text = value ? "true" : "false";
    setEntry(key, text, text);
}

void Config::setPlain(const QString& key, const QString& yaml)
{
    setEntry(key, yaml, yaml);
}

// A key splits at its first dot, so "db.pool.size" is section db, key pool.size. At most one entry
// matches, since setEntry never adds a duplicate.
void Config::remove(const QString& key)
{
    const QString section = key.section('.', 0, 0);
    const QString name = key.section('.', 1);
    for (int i = 0; i < _entries.count(); ++i)
        if (_entries[i].section == section && _entries[i].key == name)
        {
            _entries.removeAt(i);
            return;
        }
}

QString Config::value(const QString& key) const
{
    const QString section = key.section('.', 0, 0);
    const QString name = key.section('.', 1);
    for (const Entry& e : _entries)
        if (e.section == section && e.key == name)
            return e.text;
    return QString();
}

// An existing block is replaced where it stands; a new one goes last.
void Config::setBlock(const QString& key, const QString& yamlBlock)
{
    for (auto& block : _blocks)
        if (block.first == key)
        {
            block.second = yamlBlock;
            return;
        }
    _blocks.append({key, yamlBlock});
}

void Config::setEntry(const QString& key, const QString& yaml, const QString& text)
{
    const QString section = key.section('.', 0, 0);
    const QString name = key.section('.', 1);
    for (Entry& e : _entries)
        if (e.section == section && e.key == name)
        {
            e.yaml = yaml;
            e.text = text;
            return;
        }
    _entries.append({section, name, yaml, text});
}

// Example: setting db.port 3050, then log.level, then db.host yields db: with port and host, then
// log: with level. Each block follows as its key line and its own text, which must carry its
// indentation.
QString Config::toYaml() const
{
    QStringList sections;
    for (const Entry& e : _entries)
        if (!sections.contains(e.section))
            sections.append(e.section);

    QString res;
    for (const QString& section : sections)
    {
        res += section + ":\n";
        for (const Entry& e : _entries)
            if (e.section == section)
                res += "  " + e.key + ": " + e.yaml + "\n";
    }
    for (const auto& block : _blocks)
        res += block.first + ":\n" + block.second + (block.second.endsWith('\n') ? "" : "\n");
    return res;
}

// QSaveFile replaces the target only on commit(), so a failed write leaves any earlier file as it
// was; access is limited to the owner.
bool Config::write(const QString& path) const
{
    QSaveFile file {path};
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(toYaml().toUtf8());
    return file.commit();
}

} // namespace service
} // namespace test
