#pragma once

// Fast reading of the JSON form of a message whose content is already in
// compact form (as this system writes it): the frame members are read in
// one pass and the content is taken as it stands, without being parsed
// and written again.

#include <QUuid>
#include <QVector>

#include <cstddef>

namespace communication {

struct JsonFrame
{
    QUuid id;
    QUuid command;
    quint16 protocolVersionLow = {0};
    quint16 protocolVersionHigh = {0};
    quint32 flags = {0};
    quint32 flags2 = {0};
    QVector<quint64> tags;
    quint64 maxTimeLife = {quint64(-1)};
    const char* content = {nullptr}; // Points into the text read
    size_t contentSize = {0};
};

// True when the text was read into `frame` exactly as the general decoder
// would read it; false when the text needs the general decoder (it is not
// valid JSON, or not in the form this reader takes).
bool readCompactJsonFrame(const char* data, size_t size, JsonFrame& frame);

} // namespace communication
