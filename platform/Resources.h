#pragma once

#include <QString>

namespace tarvex::Resources {

// The application's bundle identifier; the icon cache and other per-app data live under it.
QString bundleIdentifier();

// The folder of files that ship beside the executable: bin/resources in the build tree,
// share/tarvex when installed. Empty when neither exists.
QString directory();

// The path of a shipped file (for example "Tarvex.framework.zip"), or empty when it is missing.
QString path(const QString &fileName);

} // namespace tarvex::Resources
