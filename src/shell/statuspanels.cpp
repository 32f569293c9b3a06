#include "shell/statuspanels.h"

namespace StatusPanels {

std::optional<QString> tooltipAt(int x, const std::array<int, 4>& widths,
                                 const QString& linkNotice) {
    int passed = 0;
    int right = 0;
    for (const int width : widths) {
        right += width;
        if (right <= x)
            ++passed;
    }
    switch (passed) {
    case 0:
        return QStringLiteral("Конфигурация COM порта");
    case 1: {
        const QString tip = QStringLiteral("Статус соединения");
        return linkNotice.isEmpty() ? tip : tip + QLatin1Char('\n') + linkNotice;
    }
    case 2:
        return QStringLiteral(
            "Общее количество отвесов в базе/общее количество отвесов подсчитанных терминалом");
    default:
        return std::nullopt;
    }
}

QString recordCountText(qint64 rows, quint32 counter) {
    return QString::number(rows) + QLatin1Char('/') + QString::number(counter);
}

QString recordCountText(std::optional<qint64> rows, quint32 counter) {
    if (rows)
        return recordCountText(*rows, counter);
    return QStringLiteral("?/") + QString::number(counter);
}

std::optional<quint32> linkTextColour(LinkState linkState) {
    switch (linkState) {
    case LinkState::NoAnswer:
        return 0xFF0000u;
    case LinkState::Stopped:
        return 0x800000u;
    case LinkState::Exchanging:
        break;
    }
    return std::nullopt;
}

} // namespace StatusPanels
