#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarvex {

// The parameters of a URL's query text (without the "?"): name to value, a parameter without a value
// (or with an empty or undecodable one) mapping to null. Pieces with a second "=" or an undecodable
// name are skipped; a later piece replaces an earlier one of the same name; "+" stays "+". No pair at
// all answers nothing.
std::optional<QJsonObject> queryDictionary(const QString &query);

// Each "%" with two hexadecimal digits becomes that byte and the bytes are read as UTF-8; a malformed
// escape or bytes that are not UTF-8 answer nothing.
std::optional<QString> percentDecoded(const QString &text);

} // namespace tarvex
