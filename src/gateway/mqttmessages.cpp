#include "gateway/mqttmessages.h"

#include "central/centraloutbox.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// The offset from UTC of a local time. The system's time zone lookup costs tens of microseconds a
// call, and a backlog of weighings comes hour after hour: the last hour's answer is kept. A
// change of the offset falls on a full hour in the zones the terminals run in.
int localOffset(const QDate& date, const QTime& time) {
    static QDate cachedDate;
    static int cachedHour = -1;
    static int cachedOffset = 0;
    if (date != cachedDate || time.hour() != cachedHour) {
        cachedDate = date;
        cachedHour = time.hour();
        cachedOffset = QDateTime(date, QTime(time.hour(), 0), Qt::LocalTime).offsetFromUtc();
    }
    return cachedOffset;
}

// A local time as ISO 8601 with its offset from UTC, and the same instant in UTC; nothing for an
// invalid one.
struct IsoTimes {
    QByteArray local;
    QByteArray utc;
};

std::optional<IsoTimes> isoTimes(const QDate& date, const QTime& time) {
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const int offset = localOffset(date, time);
    // Formatted by hand: QDateTime's ISO text costs more than the rest of the message.
    const auto iso = [](const QDate& d, const QTime& t, const char* zone) {
        char text[40];
        const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", d.year(),
                                    d.month(), d.day(), t.hour(), t.minute(), t.second(), zone);
        return QByteArray(text, std::clamp(n, 0, int(sizeof text) - 1));
    };
    char zone[16];
    const int minutes = std::abs(offset) / 60;
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    return IsoTimes{iso(date, time, zone), iso(utc.date(), utc.time(), "Z")};
}

void putTimes(QJsonObject& o, const QDateTime& local) {
    const std::optional<IsoTimes> t = isoTimes(local.date(), local.time());
    o.insert(QStringLiteral("time"), t ? QJsonValue(QString::fromLatin1(t->local)) : QJsonValue());
    o.insert(QStringLiteral("time_utc"),
             t ? QJsonValue(QString::fromLatin1(t->utc)) : QJsonValue());
}

// "yyyy-MM-dd HH:mm:ss" read by position (the format parser is slow for a backlog).
std::optional<IsoTimes> tableTimes(const QString& text) {
    const auto number = [&text](int from, int length) {
        return QStringView(text).mid(from, length).toInt();
    };
    if (text.size() != 19 || text[10] != u' ')
        return std::nullopt;
    return isoTimes(QDate(number(0, 4), number(5, 2), number(8, 2)),
                    QTime(number(11, 2), number(14, 2), number(17, 2)));
}

// A JSON object written straight into its bytes, the keys in the order given. A backlog of
// weighings is published at the rate the broker takes it: through QJsonObject each message cost
// more than everything else the publisher does for it.
class JsonObjectWriter {
public:
    JsonObjectWriter() { m_out.reserve(320); }

    void text(const char* key, QStringView value) {
        name(key);
        m_out += '"';
        const QByteArray utf8 = value.toUtf8();
        for (const char c : utf8) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                m_out += '\\';
                m_out += c;
            } else if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(u));
                m_out += escaped;
            } else {
                m_out += c;
            }
        }
        m_out += '"';
    }
    // Latin-1 text that needs no escaping (times, names of kinds).
    void plain(const char* key, const QByteArray& value) {
        name(key);
        m_out += '"';
        m_out += value;
        m_out += '"';
    }
    void integer(const char* key, qint64 value) {
        name(key);
        m_out += QByteArray::number(value);
    }
    // As QJsonDocument writes a number: the shortest text that reads back the same.
    void number(const char* key, double value) {
        name(key);
        m_out += std::isfinite(value)
                     ? QByteArray::number(value, 'g', QLocale::FloatingPointShortest)
                     : QByteArray("null");
    }
    void null(const char* key) {
        name(key);
        m_out += "null";
    }
    QByteArray finish() {
        m_out += m_out.isEmpty() ? "{}" : "}";
        return std::move(m_out);
    }

private:
    void name(const char* key) {
        m_out += m_out.isEmpty() ? '{' : ',';
        m_out += '"';
        m_out += key;
        m_out += "\":";
    }

    QByteArray m_out;
};

// The terminal's weights are single precision: seven digits say all they hold, and a subscriber
// sees 12.3, not 12.300000190734863.
double plainWeight(double weight) {
    // QByteArray's numbers are the C locale's whatever the system's is.
    return QByteArray::number(weight, 'g', 7).toDouble();
}

QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray kindName(char kind) {
    switch (kind) {
    case 'I':
        return QByteArrayLiteral("weighing");
    case 'U':
        return QByteArrayLiteral("correction");
    case 'D':
        return QByteArrayLiteral("deletion");
    }
    return QByteArrayLiteral("unknown");
}

} // namespace

namespace MqttMessages {

QByteArray changeTopic(const QString& root, qint64 seq) {
    return (root + QStringLiteral("/weighings/") + QString::number(seq)).toUtf8();
}

QByteArray changePayload(const QString& station, const OutboxEntry& e) {
    // The keys in alphabetical order, as a QJsonObject would write them.
    JsonObjectWriter o;
    // "yyyy-MM-dd HH:mm:ss.SSS+00" as the outbox writes it: ISO 8601 in UTC.
    const QString& c = e.changedAt;
    if (c.size() == 26 && c[10] == u' ' && c.endsWith(QStringLiteral("+00")))
        o.text("changed_utc", QString(c.left(10) + u'T' + c.mid(11, 12) + u'Z'));
    else
        o.null("changed_utc");
    const bool deletion = e.kind == 'D';
    std::optional<IsoTimes> times;
    if (!deletion) {
        o.integer("component", e.Component);
        o.text("component_date", QStringView(e.CompDateTime).left(10));
        times = tableTimes(e.DateTime);
    }
    o.plain("kind", kindName(e.kind));
    if (!deletion)
        o.integer("number", e.ID);
    o.integer("row", e.rowId);
    o.integer("seq", e.seq);
    o.text("station", station);
    if (!deletion) {
        if (times) {
            o.plain("time", times->local);
            o.plain("time_utc", times->utc);
        } else {
            o.null("time");
            o.null("time_utc");
        }
        if (e.Weight)
            o.number("weight", plainWeight(*e.Weight));
        else
            o.null("weight");
    }
    return o.finish();
}

QByteArray weightTopic(const QString& root) {
    return (root + QStringLiteral("/weight")).toUtf8();
}

QByteArray weightPayload(const QString& station, double weight, bool current, const QDateTime& at) {
    QJsonObject o{{QStringLiteral("station"), station},
                  {QStringLiteral("weight"), plainWeight(weight)},
                  {QStringLiteral("current"), current}};
    putTimes(o, at);
    return compact(o);
}

QByteArray linkTopic(const QString& root) {
    return (root + QStringLiteral("/link")).toUtf8();
}

QByteArray linkPayload(const QString& station, const QString& state, const QDateTime& at) {
    QJsonObject o{{QStringLiteral("station"), station}, {QStringLiteral("state"), state}};
    putTimes(o, at);
    return compact(o);
}

QByteArray statusTopic(const QString& root) {
    return (root + QStringLiteral("/status")).toUtf8();
}

QByteArray statusPayload(const QString& station, bool online) {
    return compact(
        QJsonObject{{QStringLiteral("station"), station}, {QStringLiteral("online"), online}});
}

} // namespace MqttMessages
