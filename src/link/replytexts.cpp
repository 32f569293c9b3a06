#include "link/replytexts.h"

#include "base/russianplural.h"
#include "commands/commandword.h"
#include "link/transport/tcpaddress.h"

#include <QFileInfo>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int SignificantDigits = 7;
constexpr int ExponentDigits = 4;
// Fixed notation for decimal exponents -5 (0.00001) to 6 (7 digits before the separator).
constexpr int LowestFixedExponent = -5;
constexpr int HighestFixedExponent = SignificantDigits - 1;

constexpr std::array<QStringView, 12> MonthNames = {u"Январь",   u"Февраль", u"Март",   u"Апрель",
                                                    u"Май",      u"Июнь",    u"Июль",   u"Август",
                                                    u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};

QString timeText(quint8 hour, quint8 minute, quint8 second) {
    return TwoDigits(hour) + u':' + TwoDigits(minute) + u':' + TwoDigits(second);
}

} // namespace

QString TwoDigits(quint32 n) {
    const QString digits = QString::number(n);
    return n < 10 ? u'0' + digits : digits;
}

QString WeightText(double value, QStringView decimalSeparator) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0.0)
        return QStringLiteral("0");

    // "%.6e" rounds to 7 significant digits and gives the decimal exponent after rounding
    // (9999999.5 becomes 1.000000e+07), which decides the notation.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", SignificantDigits - 1, value);
    const QByteArray text(buffer);
    const bool negative = text.startsWith('-');
    const qsizetype first = negative ? 1 : 0;
    const qsizetype e = text.indexOf('e');
    QByteArray digits = text.mid(first, 1) + text.mid(first + 2, e - first - 2);
    const int exponent = std::atoi(text.constData() + e + 1);
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);

    const QString separator = decimalSeparator.toString();
    QString result = negative ? QStringLiteral("-") : QString();
    const QString d = QString::fromLatin1(digits);
    if (exponent >= LowestFixedExponent && exponent <= HighestFixedExponent) {
        if (exponent >= 0) {
            const int integerDigits = exponent + 1;
            if (d.size() <= integerDigits) {
                result += d + QString(integerDigits - d.size(), u'0');
            } else {
                result += d.left(integerDigits) + separator + d.mid(integerDigits);
            }
        } else {
            result += u'0' + separator + QString(-exponent - 1, u'0') + d;
        }
        return result;
    }
    result += d.left(1);
    if (d.size() > 1)
        result += separator + d.mid(1);
    result += u'E';
    result += exponent < 0 ? u'-' : u'+';
    result += QStringLiteral("%1").arg(std::abs(exponent), ExponentDigits, 10, QLatin1Char('0'));
    return result;
}

QString WeightText(double value) {
    return WeightText(value, QLocale::system().decimalPoint());
}

QString MonthName(int month) {
    if (month < 1 || month > int(MonthNames.size()))
        return QStringLiteral("??");
    return MonthNames[size_t(month - 1)].toString();
}

QString LastWeighingText(const WeighingRecord& record) {
    return u'#' + QString::number(int(record.Component) + 1) + u'\t' + WeightText(record.Weight) +
           u'\t' + timeText(record.Hour, record.Minute, record.Second);
}

ComponentRowTexts componentRowTexts(const ComponentTotalRecord& record) {
    ComponentRowTexts texts;
    texts.sum = WeightText(record.Sum);
    texts.count = QString::number(record.Count);
    texts.date = QStringLiteral("%1 %2 20%3, %4")
                     .arg(TwoDigits(record.Day), MonthName(record.Month), TwoDigits(record.Year),
                          timeText(record.Hour, record.Minute, record.Second));
    return texts;
}

QString commandName(qint32 CommandCode) {
    const QString entry = commandListEntry(CommandCode);
    return entry.isEmpty() ? QString::number(CommandCode) : entry;
}

QString batchProgressText(quint32 done, quint32 total) {
    return QStringLiteral("Считывание новых отвесов %1/%2").arg(done).arg(total);
}

namespace {

// "№ 21–40 (20)" or "№ 21" for one weighing.
QString numbersText(quint32 first, quint32 last) {
    if (first == last)
        return QStringLiteral("№ %1").arg(first);
    return QStringLiteral("№ %1–%2 (%3)").arg(first).arg(last).arg(quint64(last) - first + 1);
}

QString withReason(const QString& text, const QString& reason) {
    return reason.isEmpty() ? text : text + u'\n' + reason;
}

} // namespace

QString missedWeighingsLogText(quint32 first, quint32 last) {
    return QStringLiteral("Data collection: weighings %1..%2 (%3) left the terminal's ring before "
                          "they were read.")
        .arg(first)
        .arg(last)
        .arg(quint64(last) - first + 1);
}

QString notReadBeforeFirstStartLogText(quint32 first, quint32 last) {
    return QStringLiteral("Data collection: first start, weighings %1..%2 were recorded before "
                          "this table and are not read.")
        .arg(first)
        .arg(last);
}

QString missedWeighingsText(quint32 first, quint32 last) {
    return QStringLiteral("Отвесы %1 не прочитаны и не сохранены: терминал хранит только %2 "
                          "последних отвесов, и эти уже заменены новыми, пока программа не "
                          "опрашивала терминал.")
        .arg(numbersText(first, last))
        .arg(TerminalMap::RingSize);
}

QString missedWeighingsStatusText(quint32 first, quint32 last) {
    return QStringLiteral("Пропущены отвесы %1").arg(numbersText(first, last));
}

QString counterWentBackLogText(quint32 from, quint32 to) {
    QString text = QStringLiteral("Data collection: the terminal's weighing counter went back from "
                                  "%1 to %2.")
                       .arg(from)
                       .arg(to);
    if (to > 0)
        text += QStringLiteral(" Weighings 1..%1 (%1), recorded since, are not read.").arg(to);
    return text;
}

QString heldWeighingsDroppedLogText(quint32 first, quint32 last) {
    return QStringLiteral("Data collection: weighings %1..%2 (%3) were read but not stored: the "
                          "terminal's weighing counter went back before they were confirmed.")
        .arg(first)
        .arg(last)
        .arg(quint64(last) - first + 1);
}

QString counterWentBackText(quint32 from, quint32 to) {
    QString text = QStringLiteral("Счётчик отвесов терминала уменьшился с %1 до %2: память "
                                  "терминала была очищена.")
                       .arg(from)
                       .arg(to);
    if (to > 0)
        text += QStringLiteral(" Отвесы %1, записанные терминалом после очистки, не прочитаны и "
                               "не сохранены.")
                    .arg(numbersText(1, to));
    text += QStringLiteral(" Следующие отвесы сохраняются с номера %1; отвесы, которые терминал "
                           "записал до очистки и программа не прочитала, потеряны.")
                .arg(quint64(to) + 1);
    return text;
}

QString counterWentBackStatusText(quint32 from, quint32 to) {
    QString text = QStringLiteral("Счётчик терминала сброшен: %1 → %2").arg(from).arg(to);
    if (to > 0)
        text += QStringLiteral(", пропущены отвесы %1").arg(numbersText(1, to));
    return text;
}

QString notStoredText(quint32 id, const QString& reason) {
    return withReason(QStringLiteral("Отвес № %1 не сохранён в таблицу отвесов. Программа "
                                     "повторяет попытку и сохранит его, как только таблица "
                                     "примет запись.")
                          .arg(id),
                      reason);
}

QString notStoredStatusText(quint32 id) {
    return QStringLiteral("Отвес № %1 не сохранён в таблицу").arg(id);
}

QString notCorrectedText(const QString& reason) {
    return withReason(QStringLiteral("Изменённый терминалом вес последнего отвеса не записан в "
                                     "таблицу отвесов."),
                      reason);
}

QString counterNotRecordedText(quint32 counter, const QString& reason) {
    return withReason(QStringLiteral("Номер последнего отвеса (%1) после сброса счётчика "
                                     "терминала не записан в таблицу отвесов. Программа "
                                     "повторяет попытку.")
                          .arg(counter),
                      reason);
}

QString portStatusText(qint32 ComportIndex, qint32 baudRate) {
    return QStringLiteral("Com port: %1 @%2").arg(qint64(ComportIndex) + 1).arg(baudRate);
}

QString portStatusText(const QString& PortName, qint32 baudRate) {
    if (const std::optional<TcpAddress> address = TcpAddress::parse(PortName))
        return QStringLiteral("Com port: ") + address->text();
    return QStringLiteral("Com port: %1 @%2").arg(QFileInfo(PortName).fileName()).arg(baudRate);
}

QString commandCompletedText(qint32 CommandCode, int AlarmButton,
                             const std::optional<ButtonAlarm>& alarm, const QLocale& locale) {
    QString text;
    if (AlarmButton != 0) {
        text = QStringLiteral("Активация кнопки №%1").arg(AlarmButton);
        if (alarm && alarm->flags.DailyAlarmLatch) {
            text += QStringLiteral(" по таймеру в [%1:%2]\n")
                        .arg(TwoDigits(alarm->AlarmHours), TwoDigits(alarm->AlarmMinutes));
        } else if (alarm && alarm->flags.OneTimeAlarmLatch) {
            text +=
                QStringLiteral(" по таймеру [%1]\n")
                    .arg(locale.toString(alarm->DateTime, QStringLiteral("dd MMMM yyyy hh:mm")));
        } else {
            // Neither latch tells which alarm fired; still keep the sentence on its own line.
            text += u'\n';
        }
    }
    text += QStringLiteral("Команда \"%1\" успешно выполнена.").arg(commandName(CommandCode));
    return text;
}

QString commandFailedText(qint32 CommandCode, int button, CommandFailure why,
                          quint8 exceptionCode) {
    QString text = QStringLiteral("Команда «%1»").arg(commandName(CommandCode));
    if (button != 0)
        text += QStringLiteral(" кнопки №%1").arg(button);
    text += QStringLiteral(" не выполнена: ");
    switch (why) {
    case CommandFailure::Refused:
        text +=
            QStringLiteral("терминал отказался её выполнить (код ошибки %1).").arg(exceptionCode);
        break;
    case CommandFailure::PortUnavailable:
        text += QStringLiteral("не удалось открыть последовательный порт.");
        break;
    case CommandFailure::NoAnswer:
        // "после 1 попытки", "после 3 попыток": the genitive has one form for 2 and for 5.
        text += QStringLiteral("терминал не подтвердил её после %1 %2.")
                    .arg(MaxCommandWrites)
                    .arg(RussianPlural::pick(MaxCommandWrites, QStringLiteral("попытки"),
                                             QStringLiteral("попыток"), QStringLiteral("попыток")));
        break;
    }
    return text;
}
