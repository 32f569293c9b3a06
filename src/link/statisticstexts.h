#pragma once

#include "link/linkstatistics.h"

#include <QString>

// The texts of the statistics window, from the counters of LinkStatistics.
namespace StatisticsTexts {

// A length of time: "12,3 с", "4 мин 05 с", "2 ч 05 мин 07 с", "3 сут 02 ч 05 мин".
QString durationText(qint64 microseconds);

// "мин 0,5 мс, медиана 0,8 мс, макс 44,6 мс (по 175 последним ответам)", or "—" before the first
// reply.
QString replyTimesText(const LinkStatistics::ReplyTimes& times);

// The count of exception replies with the count of each code: "3 (код 2: 1, код 4: 2)".
QString exceptionsText(quint64 total, const std::map<quint8, quint64>& byCode);

// The length of an outage in the list; one that still lasts says so, with its length up to now.
QString outageLengthText(const LinkStatistics::Outage& outage, qint64 lastingUs);

// The collector's Modbus TCP server: "127.0.0.1:1502, клиентов 2, запросов 1500 (исключений 3),
// отключено 1"; "не слушает 0.0.0.0:502" while it cannot; "выключен" when there is none.
QString modbusServerText(const std::optional<LinkStatistics::ModbusServer>& server);
QString mqttPublisherText(const std::optional<LinkStatistics::MqttPublisher>& publisher);

} // namespace StatisticsTexts
