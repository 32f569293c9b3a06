#include "platform/textcodepage.h"

#include <windows.h>

namespace {

constexpr UINT CyrillicCodePage = 1251;

} // namespace

QByteArray TextCodePage::encode(QStringView text) {
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size = WideCharToMultiByte(CyrillicCodePage, 0, wide, int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    QByteArray data(size, Qt::Uninitialized);
    WideCharToMultiByte(CyrillicCodePage, 0, wide, int(text.size()), data.data(), size, nullptr,
                        nullptr);
    return data;
}

QString TextCodePage::decode(QByteArrayView data) {
    if (data.isEmpty())
        return {};
    const int size =
        MultiByteToWideChar(CyrillicCodePage, 0, data.data(), int(data.size()), nullptr, 0);
    QString text(size, Qt::Uninitialized);
    MultiByteToWideChar(CyrillicCodePage, 0, data.data(), int(data.size()),
                        reinterpret_cast<wchar_t*>(text.data()), size);
    return text;
}

QString TextCodePage::newFileLineEnd() {
    return QStringLiteral("\r\n");
}
