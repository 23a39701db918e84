#pragma once

// Live claims of the stand-in: every minute the current month gains new
// claim lines (generated like the others, with keys of their own) whose
// time marks lie after every mark served so far.

#include "dorn_standin.h"

#include "claimgen/claim_generator.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace dorn {

class LiveClaims : public QObject
{
public:
    // `perMinute` lines a minute; `generate` is what the months were generated
    // with, `lastMark` the latest time mark the stand-in already holds
    LiveClaims(Standin&, const claimgen::Options& generate, const QDateTime& lastMark,
               int perMinute);

    void start(int intervalMs = 60000);

private:
    void addBatch();

    Standin& _standin;
    claimgen::Options _generate;
    QDateTime _lastMark;
    int _perMinute;
    int _added = {0}; // live lines of the current month so far
    QDate _month;
    QTimer _timer;
};

} // namespace dorn
