#pragma once

#include "base/alarmflags.h"
#include "link/terminalimage.h"

#include <QLocale>
#include <QString>
#include <QStringView>

#include <optional>

// Texts the poll cycle shows, logs and traces.

// Status panel 1.
inline constexpr QStringView LinkStatusCollecting = u"Статус соединения: идет сбор данных";
inline constexpr QStringView LinkStatusReadingTotals =
    u"Статус соединения: обновление сумм компонентов";
inline constexpr QStringView LinkStatusNoAnswer = u"Статус соединения: терминал не отвечает";
inline constexpr QStringView LinkStatusStopped = u"Статус соединения: сбор данных остановлен";
// Collection is on, the port cannot be opened and is waited for.
inline constexpr QStringView LinkStatusWaitingForPort = u"Статус соединения: ожидание порта";
// Status panel 0 when the port cannot be opened.
inline constexpr QStringView PortUnavailableText = u"Com port: недоступен";
// LabelWeight while there is no current weight.
inline constexpr QStringView NoWeightText = u"--";
// LabelShippingWeight until the first weighing is shown.
inline constexpr QStringView InitialLastWeighingText = u"#1\t0\t--:--";

// Event log.
inline constexpr QStringView LogNoResponse = u"Connection status: no response";
// The port vanished (adapter pulled, server gone) or cannot be opened while collection is on.
inline constexpr QStringView LogPortUnavailable = u"Connection status: port unavailable";
inline constexpr QStringView LogResumed = u"Connection status: data retrieval resumed";
inline constexpr QStringView LogWatchdogRestart =
    u"Connection status: both timers turned off. Restarting...";
inline constexpr QStringView LogCollectionResumed = u"Data collection resumed.";
inline constexpr QStringView LogCollectionStopped = u"Data collection stopped.";
inline constexpr QStringView LogStorageResumed = u"Database: weighings stored again.";

// Exchange console.
inline constexpr QStringView ConsoleNoResponse = u"Connection fail: no response.";
inline constexpr QStringView ConsoleIncorrectData = u"Connection fail: incorrect data.";

// Boxes.
inline constexpr QStringView CommandCompletedCaption = u"Сообщение РД-718/24К";
inline constexpr QStringView BusyCommandText = u"Выполняется пуск. Дождитесь окончания операции.";
inline constexpr QStringView BusyCommandCaption = u"Сообщение";

// "0" before a number below 10: 7 gives "07", 12 gives "12", 100 gives "100".
QString TwoDigits(quint32 n);

// The general number format with 7 significant digits: the shortest text after rounding to 7
// significant digits, `decimalSeparator` only when fraction digits remain; fixed notation when at
// most 7 digits stand before the separator and the magnitude is at least 0.00001 (or 0), otherwise
// scientific with "E", the exponent's sign and at least 4 exponent digits ("1.5E+0010"). A value
// that is not a number gives "NAN", infinities "INF" and "-INF"; both zeros give "0".
QString WeightText(double value, QStringView decimalSeparator);
// The same with the decimal separator of the system locale.
QString WeightText(double value);

// "Январь".."Декабрь" for 1..12; "??" for a month the terminal cannot mean.
QString MonthName(int month);

// "#" + (Component + 1) + TAB + WeightText(Weight) + TAB + hh:mm:ss of the weighing.
QString LastWeighingText(const WeighingRecord& record);

// The three cells of a component's row in the totals list.
struct ComponentRowTexts {
    QString sum;   // WeightText(Sum)
    QString count; // Count, signed decimal
    QString date; // "05 Сентябрь 2010, 14:03:09": day, month name, 20 + year, time of reset
};
ComponentRowTexts componentRowTexts(const ComponentTotalRecord& record);

// "Считывание новых отвесов <done>/<total>".
QString batchProgressText(quint32 done, quint32 total);

// Weighings first..last left the terminal's ring before they could be read: the log's line, the
// operator's box and the status bar's few words.
QString missedWeighingsLogText(quint32 first, quint32 last);
// A first start against a terminal in use: what it recorded before is not this table's. Weighings
// `first`..`last` of those were not read (`first` is 1 at the first counters read; a later one
// names only the weighings of the ring that were rewritten before they could be confirmed).
QString notReadBeforeFirstStartLogText(quint32 first, quint32 last);
QString missedWeighingsText(quint32 first, quint32 last);
QString missedWeighingsStatusText(quint32 first, quint32 last);
// The terminal's weighing counter went back from `from` to `to`: the same three. Numbering goes
// on from `to`, so the weighings 1..`to` the terminal recorded since are never read: they are
// named as the missed ones are.
QString counterWentBackLogText(quint32 from, quint32 to);
QString counterWentBackText(quint32 from, quint32 to);
QString counterWentBackStatusText(quint32 from, quint32 to);
// Weighings first..last were read from the ring but not stored: the counter went back before the
// counters read after them could confirm them. The log's line.
QString heldWeighingsDroppedLogText(quint32 first, quint32 last);

// The operator's texts when the table refuses a weighing, a correction or the number of the last
// weighing stored; `reason` is the table's own message (may be empty).
QString notStoredText(quint32 id, const QString& reason);
QString notStoredStatusText(quint32 id);
QString notCorrectedText(const QString& reason);
inline constexpr QStringView NotCorrectedStatusText = u"Вес последнего отвеса не исправлен";
QString counterNotRecordedText(quint32 counter, const QString& reason);
inline constexpr QStringView CounterNotRecordedStatusText = u"Номер отвеса не записан в таблицу";
// "Com port: <ComportIndex + 1> @<baud rate>", e.g. "Com port: 1 @9600".
QString portStatusText(qint32 ComportIndex, qint32 baudRate);
// Status panel 0 for the line chosen beyond COM1..COM9 (PortSettings::PortName): "Com port: " and
// the server's address, or the device's file name with " @" and the baud rate.
QString portStatusText(const QString& PortName, qint32 baudRate);

// The confirmation of a completed command. For a command issued by alarm button `AlarmButton`
// (1..8, 0 for a command issued by hand) it starts "Активация кнопки №n" followed by
// " по таймеру в [hh:mm]\n" when the daily alarm fired, else " по таймеру [dd MMMM yyyy hh:mm]\n"
// when the one-time alarm fired (the locale's month name), else "\n". Then
// "Команда \"<command list entry>\" успешно выполнена."; a CommandCode without an entry is named
// by its decimal value.
QString commandCompletedText(qint32 CommandCode, int AlarmButton,
                             const std::optional<ButtonAlarm>& alarm,
                             const QLocale& locale = QLocale::system());

// A command is written at most this often without an answer before it is given up.
inline constexpr int MaxCommandWrites = 3;

// Why a command was given up.
enum class CommandFailure {
    NoAnswer,        // MaxCommandWrites writes went unanswered
    Refused,         // the terminal answered with an exception reply
    PortUnavailable, // the port could not be opened for the last write
};

// The command list entry of CommandCode, or its decimal value when it has none.
QString commandName(qint32 CommandCode);

// The warning that a command was given up: "Команда «<entry>»", " кнопки №n" when the button
// is known (1..8), then " не выполнена: " and why.
QString commandFailedText(qint32 CommandCode, int button, CommandFailure why,
                          quint8 exceptionCode = 0);
