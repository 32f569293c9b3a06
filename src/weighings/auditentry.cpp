/*
 * Turns the audit trail's stored codes into the operator's Russian words and formats a moment as
 * the trail's UTC and local texts. One ordered list of action codes and titles serves both
 * auditActions() and auditActionTitle(). Role titles come from a chain of comparisons.
 */
#include "weighings/auditentry.h"

#include <QDateTime>
#include <QStringList>
#include <cstdlib>

#include <utility>

namespace {

const QList<std::pair<QString, QString>>& actionTitles() {
    using namespace AuditAction;
    // The order here is the order auditActions() returns, so a new code added here also appears in
    // filters.
    static const QList<std::pair<QString, QString>> titles{
        {WeighingStore, QStringLiteral("Сохранение отвеса")},
        {WeighingCorrect, QStringLiteral("Исправление веса отвеса терминалом")},
        {WeighingDelete, QStringLiteral("Удаление отвеса")},
        {WeighingsLost, QStringLiteral("Отвесы не прочитаны из терминала")},
        {CounterBack, QStringLiteral("Счётчик отвесов терминала уменьшился")},
        {SettingChange, QStringLiteral("Изменение настройки")},
        {CollectionOn, QStringLiteral("Включение опроса")},
        {CollectionOff, QStringLiteral("Выключение опроса")},
        {TotalsReread, QStringLiteral("Обновление данных терминала")},
        {CommandSend, QStringLiteral("Отправка команды терминалу")},
        {CommandResult, QStringLiteral("Итог команды терминалу")},
        {AlarmFired, QStringLiteral("Срабатывание таймера кнопки")},
        {ClockStep, QStringLiteral("Изменение системного времени")},
        {ProgramStart, QStringLiteral("Запуск программы")},
        {ProgramStop, QStringLiteral("Завершение программы")},
        {ProgramVersion, QStringLiteral("Смена версии программы")},
        {TableSealed, QStringLiteral("Опечатывание таблицы прежней версии")},
        {SealKey, QStringLiteral("Ключ печатей")},
        {AccessRefused, QStringLiteral("Отказ в доступе")},
    };
    return titles;
}

} // namespace

const QStringList& auditActions() {
    // Built once from the titles list on the first call; later calls return the same list.
    static const QStringList codes = [] {
        QStringList list;
        for (const auto& [code, title] : actionTitles())
            list << code;
        return list;
    }();
    return codes;
}

QString auditActionTitle(const QString& action) {
    for (const auto& [code, title] : actionTitles()) {
        if (code == action)
            return title;
    }
    // A code not in the list, as from a later program, is shown as it is rather than dropped.
    return action;
}

QString auditRoleTitle(const QString& role) {
    if (role == QLatin1String("watch"))
        return QStringLiteral("наблюдение");
    if (role == QLatin1String("operate"))
        return QStringLiteral("управление");
    if (role == QLatin1String("administer"))
        return QStringLiteral("администрирование");
    if (role == AuditRole::Service)
        return QStringLiteral("служба");
    if (role == AuditRole::Standalone)
        return QStringLiteral("без службы");
    if (role == QLatin1String("none"))
        return QStringLiteral("нет прав");
    // Unknown roles fall back to the stored code.
    return role;
}

QString auditUtcText(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString auditLocalText(const QDateTime& moment) {
    const QDateTime local = moment.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is taken apart and the magnitude split into hours and minutes. An offset of 10800 s
    // gives 180 minutes, shown as "+03:00". An offset of −16200 s gives 270 minutes, shown as
    // "-04:30". Seconds beyond whole minutes are truncated.
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? u'-' : u'+')
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
