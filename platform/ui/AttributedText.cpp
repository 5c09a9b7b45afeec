/*
 * Maps each role to its colour, with any other value falling to `other`, and decodes UTF-8 with a
 * decoder that keeps a leading U+FEFF as a character.
 */
#include "platform/ui/AttributedText.h"

#include <QStringDecoder>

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

QString AttributedText::fromUtf8(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(utf8);
}

} // namespace tarvex
