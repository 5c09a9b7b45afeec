#pragma once

#include <QStringList>

namespace tarvex::KeyCollation {

// Keys in the default locale's case-insensitive order, keys equal under it by their UTF-16 units: one
// order for a list of any size. Safe on any thread.
QStringList sortedKeys(QStringList keys);

} // namespace tarvex::KeyCollation
