#pragma once

#include <QStringList>

namespace tarvex::KeyCollation {

// Keys in the locale's case-insensitive order (the order of keys equal under it is not fixed).
// Safe on any thread.
QStringList sortedKeys(QStringList keys);

} // namespace tarvex::KeyCollation
