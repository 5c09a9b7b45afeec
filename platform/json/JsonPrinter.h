#pragma once

// The printer: it walks the bytes that the reader took a second time and writes them out one value a
// line. Inside the JSON folder only.

#include "platform/json/JsonHighlighter.h"
#include "platform/json/JsonParser.h"

#include <vector>

namespace tarvex::JsonHighlighter::detail {

// Prints bytes that parse() took, with its spans, into printed. False when stopped, or when the text
// would grow beyond what is shown.
bool printParsed(QByteArrayView bytes, const std::vector<Span> &spans, StopCheck &stopped, Printed &printed);

} // namespace tarvex::JsonHighlighter::detail
