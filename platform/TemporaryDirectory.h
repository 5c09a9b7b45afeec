#pragma once

#include <QString>

namespace tarvex::TemporaryDirectory {

// The per-user temporary directory: "io.tarvex.Tarvex" under $XDG_RUNTIME_DIR when that is a private
// folder of this user, else "tarvex-<uid>" under the system's temporary folder. It is created with mode
// 0700 when missing, and only answered when it is a real folder (no symbolic link) owned by this user
// that nobody else may enter. Empty when no such folder can be had.
QString path();

// True when path names a real folder (not a symbolic link) owned by this user with no access for group
// or others.
bool isPrivateDirectory(const QString &path);

} // namespace tarvex::TemporaryDirectory
