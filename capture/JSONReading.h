#pragma once

#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonParseError>

namespace tarvex {

// QJsonDocument::fromJson, reading valid JSON whole and text as it was sent, where Qt does neither:
// - a number beyond the range of a double, which Qt refuses, reads as the nearest double: the
//   largest finite one of its sign, or zero of its sign for one too small;
// - a U+FEFF sent raw at the start of a string, which Qt drops (and keeps when escaped), is kept.
QJsonDocument readJSONDocument(QByteArrayView text, QJsonParseError *error = nullptr);

} // namespace tarvex
