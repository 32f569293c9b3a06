#include "central/centralstatus.h"

#include "base/russianplural.h"

QString centralStatusText(const CentralStatus& status) {
    QString state;
    switch (status.state) {
    case CentralStatus::State::Off:
        return {};
    case CentralStatus::State::Connecting:
        state = QStringLiteral("соединение...");
        break;
    case CentralStatus::State::Forwarding:
        state = QStringLiteral("связь есть");
        break;
    case CentralStatus::State::Unreachable:
        state = QStringLiteral("нет связи");
        break;
    case CentralStatus::State::Refused:
        state = QStringLiteral("передача остановлена");
        break;
    case CentralStatus::State::Refilling:
        state = QStringLiteral("досылка потерянных сервером отвесов");
        break;
    }
    // "ждёт 1 изменение", "ждут 3 изменения", "ждут 25 изменений"; none waiting: all went.
    const qint64 n = status.waiting;
    QString text =
        n == 0 ? QStringLiteral("Центр: %1, все изменения переданы").arg(state)
               : QStringLiteral("Центр: %1, %2 %3")
                     .arg(state,
                          RussianPlural::pick(n, QStringLiteral("ждёт"), QStringLiteral("ждут"),
                                              QStringLiteral("ждут")),
                          RussianPlural::count(n, QStringLiteral("изменение"),
                                               QStringLiteral("изменения"),
                                               QStringLiteral("изменений")));
    if (status.lastForwarded.isValid())
        text += QStringLiteral(", передано %1")
                    .arg(status.lastForwarded.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    return text;
}

QString centralStatusToolTip(const CentralStatus& status) {
    if (status.state == CentralStatus::State::Off)
        return {};
    QString tip =
        QStringLiteral("Центральная база данных\nИзменений ждут передачи: %1").arg(status.waiting);
    tip += QStringLiteral("\nПоследняя передача: %1")
               .arg(status.lastForwarded.isValid()
                        ? status.lastForwarded.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                        : QStringLiteral("не было"));
    if (!status.message.isEmpty())
        tip += u'\n' + status.message;
    return tip;
}
