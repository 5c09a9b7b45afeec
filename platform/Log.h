#pragma once

#include <QString>

#include <functional>

namespace tarvex {

// The two places the application writes lines to: standard output (plain lines such as
// "client simulator 127.0.0.1:50512") and the system log (syslog, echoed to standard error).
enum class LogChannel { StandardOutput, SystemLog };

namespace Log {

void standardOutput(const QString &line);
void system(const QString &line);

// Every line is also handed to the observer, on the thread that wrote it; tests read lines this way.
// Pass an empty function to stop.
using Observer = std::function<void(LogChannel, const QString &)>;
void setObserver(Observer observer);

} // namespace Log
} // namespace tarvex
