#include "platform/textcodepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

QByteArray TextCodePage::encode(QStringView text) {
    QStringEncoder encoder(QStringConverter::System);
    return encoder(text);
}

QString TextCodePage::decode(QByteArrayView data) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder(data);
}

QString TextCodePage::newFileLineEnd() {
    return QStringLiteral("\n");
}
