#pragma once

#include <QString>

class QSplitter;

namespace tarvex::SplitViewAutosave {

// The user-defaults key under which a split view's pane frames are kept.
QString keyForAutosaveName(const QString &autosaveName);

// Gives the splitter an autosave name: from now on, whenever one of its dividers moves, the frames of
// its panes are written under keyForAutosaveName(name) as "x, y, width, height" texts in pane order.
// An empty name stops the saving.
void setAutosaveName(QSplitter *splitter, const QString &autosaveName);
QString autosaveName(const QSplitter *splitter);

// Writes the pane frames now (what a divider move does).
void saveFrames(QSplitter *splitter);

// Sets the dividers from the saved frames: divider 0 from the first pane's saved size along the split
// axis, each later divider from its pane's saved origin plus size. Without an autosave name or a saved
// entry of at least two frames nothing moves. A position that is not finite, is negative or lies beyond
// the largest extent a widget can have leaves its divider where it is.
void restoreAutosavedPositions(QSplitter *splitter);

// The leading decimal number of a text, or 0 when it does not begin with one; infinity of its sign when
// the number is too large for a float.
float leadingFloatValue(const QString &text);

} // namespace tarvex::SplitViewAutosave
