#pragma once

#include "platform/ui/AttributedText.h"

#include <QStringView>

#include <vector>

// The rule by which the detail pane colours pretty-printed JSON, a line at a time as the text view shows
// it: every line that the JSON printer writes has the shape it reads.
namespace tarvex::JsonLineRule {

// The colour runs of one line (without its line feed) by the line rule: leading spaces, an optional
// double-quoted key followed by " : ", an optional value (a double-quoted string without a double quote
// inside, or a run of letters, digits, "_", ".", "+", "-"), then an optional one of ",[]{}" and an
// optional ",". A line of another shape, such as one whose string holds an escaped double quote, gets
// no run. Runs are appended with offsets from lineStart; answers whether the line had the shape.
bool colourLine(QStringView line, qsizetype lineStart, std::vector<AttributedText::Run> &runs);

} // namespace tarvex::JsonLineRule
