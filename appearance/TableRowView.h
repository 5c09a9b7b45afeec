#pragma once

class QAbstractItemView;
class QPalette;

namespace tarvex {

// The row look shared by the device list and the request list: a selected row is always drawn in the
// unemphasised style, the one a table shows when it does not have the focus, so cells never switch to
// their light-on-dark look. Styles paint a selected row in the palette's Highlight and HighlightedText
// (under Fusion a saturated blue with white text, focused or not); install() replaces both with
// Palette::selectionColor and the plain text colour.
class TableRowView
{
public:
    bool isEmphasized() const { return false; }
    void setEmphasized(bool) { }

    static void install(QAbstractItemView *view);
    static QPalette unemphasisedPalette(const QPalette &palette);
};

} // namespace tarvex
