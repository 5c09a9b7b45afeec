#include "platform/ui/AttributedText.h"

namespace tarvex {

QColor AttributedText::Colours::colourFor(Role role) const
{
    switch (role) {
    case Role::Key:
        return key;
    case Role::String:
        return string;
    case Role::Other:
        break;
    }
    return other;
}

} // namespace tarvex
