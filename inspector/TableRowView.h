#pragma once

class QAbstractItemView;
class QPalette;

namespace tarvex {

// The row look shared by the device list and the request list: a selected row is always drawn in the
// unemphasised style, the one a table shows when it does not have the focus, so cells never switch to
// their light-on-dark look. Qt picks the selection colours from the view's palette group (Active while
// focused, Inactive otherwise); install() makes the active group use the inactive colours.
class TableRowView
{
public:
    bool isEmphasized() const { return false; }
    void setEmphasized(bool) { }

    static void install(QAbstractItemView *view);
    static QPalette unemphasisedPalette(const QPalette &palette);
};

} // namespace tarvex
