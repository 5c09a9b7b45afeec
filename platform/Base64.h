#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tarvex {

// Strict base64, as device messages carry bodies and icons: padded to a multiple of four, nothing outside
// the alphabet (a line break fails), "=" only as the padding at the end. Nothing for anything else; empty
// text decodes to no bytes. Table-driven, because multi-megabyte bodies go through it.
std::optional<QByteArray> strictBase64Decoded(QByteArrayView base64);

} // namespace tarvex
