#pragma once

#include <QDateTime>

namespace tarvex {

// The wall clock, which tests can stop at an instant of their choosing.
class Clock
{
public:
    static QDateTime now();
    static qint64 nowMSecsSinceEpoch();

    // From now on, now() answers this instant (in UTC) until advanced, set again or released.
    static void setFixed(const QDateTime &instant);
    static void advance(qint64 milliseconds);
    static void release();
};

} // namespace tarvex
