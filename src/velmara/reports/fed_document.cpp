/*
 * Builds the federal report's XML tree with QDom. The constructor writes the header and opens two
 * parts, ZAPH_EXP and EXPERTS, each with the period's date range and an empty MONTHS element. It
 * keeps handles to both MONTHS elements so that each later addMonth call can append one MONTH to
 * each part. text() serialises the finished tree, so it should be called after the last month has
 * been added.
 */
#include "fed_document.h"

namespace report {
namespace fed {

namespace {

const char* dateFormat = "yyyy-MM-dd";

// Truncates the band border to a whole percent, e.g. 0.75 * 100 = 75.0 gives "75" and 0.5 gives
// "50".
QString percentBorder(double value)
{
    return QString::number(qint64(value * 100));
}

} // namespace

Document::Document(const QString& name, const QDate& created, const QDate& begin, const QDate& end)
{
    QDomElement root = _doc.createElement("RP_EXP");
    _doc.appendChild(root);

    QDomElement header = element(root, "ZGLV");
    textElement(header, "VERSION", "1.0");
    textElement(header, "DATA", created.toString(dateFormat));
    textElement(header, "FILENAME", name);

    QDomElement zaph = element(root, "ZAPH_EXP");
    dateRange(zaph, "DATE_RANGE", begin, end);
    _zaphMonths = element(zaph, "MONTHS");

    QDomElement experts = element(root, "EXPERTS");
    // A clone is appended because appending the node itself would move it out of ZAPH_EXP, leaving
    // that part without its range.
    experts.appendChild(zaph.firstChildElement("DATE_RANGE").cloneNode(true));
    _expertMonths = element(experts, "MONTHS");
}

void Document::addMonth(const QDate& first, const QDate& last, const KindCounts& mee,
                        const KindCounts& ekmp)
{
    // Both parts walk this table, so within a MONTH the MEE element always comes before the EKMP
    // element.
    const std::pair<const char*, const KindCounts*> kinds[] = {{"MEE", &mee}, {"EKMP", &ekmp}};

    QDomElement zaph = element(_zaphMonths, "MONTH");
    dateRange(zaph, "DATE", first, last);
    for (const auto& kind : kinds)
    {
        QDomElement k = element(zaph, kind.first);
        QDomElement scores = element(k, "SCORES");
        // Adds up the band counts of this kind only; lines outside every band are not part of the
        // total.
        qint64 total = 0;
        for (int i = 0; i < BandCount; ++i)
        {
            QDomElement range = element(scores, "SCORE_RANGE");
            textElement(range, "BEGIN", percentBorder(bands[i].low));
            textElement(range, "END", percentBorder(bands[i].high));
            textElement(range, "COUNT", QString::number(kind.second->band[i]));
            total += kind.second->band[i];
        }
        textElement(k, "TOTAL_COUNT", QString::number(total));
    }

    // The EXPERTS month repeats the band borders but has no total, only the checked and defect
    // counts per band.
    QDomElement expert = element(_expertMonths, "MONTH");
    dateRange(expert, "DATE", first, last);
    for (const auto& kind : kinds)
    {
        QDomElement k = element(expert, kind.first);
        QDomElement scores = element(k, "SCORES");
        for (int i = 0; i < BandCount; ++i)
        {
            QDomElement range = element(scores, "SCORE_RANGE");
            textElement(range, "BEGIN", percentBorder(bands[i].low));
            textElement(range, "END", percentBorder(bands[i].high));
            textElement(range, "CHECKED", QString::number(kind.second->checked[i]));
            textElement(range, "DEFECT", QString::number(kind.second->defect[i]));
        }
    }
}

QString Document::text() const
{
    // The tree itself carries no declaration, so the prepended one is the only one; it names
    // windows-1251 even though the result is still a QString.
    return QString("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n") + _doc.toString(2);
}

QDomElement Document::element(QDomElement& parent, const char* name)
{
    QDomElement e = _doc.createElement(name);
    parent.appendChild(e);
    return e;
}

QDomElement Document::textElement(QDomElement& parent, const char* name, const QString& text)
{
    QDomElement e = element(parent, name);
    // An empty text gives an empty element with no text node.
    if (!text.isEmpty())
        e.appendChild(_doc.createTextNode(text));
    return e;
}

void Document::dateRange(QDomElement& parent, const char* name, const QDate& begin,
                         const QDate& end)
{
    QDomElement range = element(parent, name);
    textElement(range, "BEGIN", begin.toString(dateFormat));
    textElement(range, "END", end.toString(dateFormat));
}

} // namespace fed
} // namespace report
