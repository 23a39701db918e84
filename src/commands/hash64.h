#pragma once

#include <QUuid>

// Hash identifier of a UUID: the first eight bytes of its memory form
// (data1, data2, data3, little-endian) and the last eight (data4, the first
// byte lowest), each taken as a little-endian 64-bit number, XORed. Users
// are named by it in tag 0 of the web requests.
quint64 hash64(const QUuid&);
