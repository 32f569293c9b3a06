#include "weighings/auditverifier.h"

#include "weighings/auditreader.h"
#include "weighings/recordseals.h"
#include "weighings/sealkey.h"
#include "weighings/weighingsfile.h"
#include "weighings/weighingsschema.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// How often (in rows and records) progress is told and a cancel looked for.
constexpr qint64 ProgressStep = 4096;

using Kind = AuditVerifier::FindingKind;

bool isTampering(Kind kind) {
    return kind != Kind::RowUnsealed && kind != Kind::RecordUnsealed;
}

// One bit per link, 1..last.
class LinkSet {
public:
    explicit LinkSet(qint64 last)
        : m_bits(size_t(qMax<qint64>(last, 0) + 1), false) {}
    bool contains(qint64 link) const { return inRange(link) && m_bits[size_t(link)]; }
    // False when the link was there already, or is none of the chain's.
    bool insert(qint64 link) {
        if (!inRange(link) || m_bits[size_t(link)])
            return false;
        m_bits[size_t(link)] = true;
        return true;
    }
    bool inRange(qint64 link) const { return link > 0 && link < qint64(m_bits.size()); }

private:
    std::vector<bool> m_bits;
};

struct Anchor {
    qint64 seq = 0;
    QByteArray seal;
    qint64 link = 0;
    bool present = false;
    bool valid = false;
};

Anchor readAnchor(const QString& path, const SealKey& key) {
    Anchor anchor;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return anchor;
    anchor.present = true;
    const QByteArray text = file.read(4096);
    const qsizetype macAt = text.indexOf("mac=");
    if (!text.startsWith("KDM seal anchor 1\n") || macAt < 0)
        return anchor;
    const QByteArray body = text.left(macAt);
    if (QByteArray::fromHex(text.mid(macAt + 4).trimmed()) != key.seal(body))
        return anchor;
    for (const QByteArray& line : body.split('\n')) {
        if (line.startsWith("seq="))
            anchor.seq = line.mid(4).toLongLong();
        else if (line.startsWith("seal="))
            anchor.seal = QByteArray::fromHex(line.mid(5));
        else if (line.startsWith("link="))
            anchor.link = line.mid(5).toLongLong();
    }
    anchor.valid = true;
    return anchor;
}

// What the trail says of a link: the record that made it and the row's values then.
struct LinkStory {
    qint64 seq = 0;
    qint64 rowId = 0;
    QString object;
    QString after;
};

class Check {
public:
    Check(AuditVerifier::Report& report, const AuditVerifier::ProgressCallback& progress,
          const std::atomic_bool* cancel)
        : m_report(report)
        , m_progress(progress)
        , m_cancel(cancel) {}

    void find(Kind kind, const QString& text, qint64 rowId = 0, qint64 seq = 0, qint64 link = 0) {
        ++m_report.findingCount;
        if (isTampering(kind))
            ++m_report.changes;
        if (m_report.findings.size() < AuditVerifier::MaxFindings)
            m_report.findings << AuditVerifier::Finding{kind, rowId, seq, link, text};
    }

    // One more row or record checked; false once cancelled.
    bool step() {
        ++m_done;
        if (m_done % ProgressStep != 0)
            return true;
        if (m_progress)
            m_progress({m_done, qMax(m_total, m_done)});
        return !cancelRequested();
    }
    // Looked at between the steps too, so that a cancel ends even a check of a few rows before
    // its verdict.
    bool cancelRequested() {
        if (m_cancel && m_cancel->load())
            m_report.cancelled = true;
        return m_report.cancelled;
    }
    void setTotal(qint64 total) { m_total = total; }
    void finish() {
        if (m_progress)
            m_progress({m_done, m_done});
    }
    bool cancelled() const { return m_report.cancelled; }

private:
    AuditVerifier::Report& m_report;
    const AuditVerifier::ProgressCallback& m_progress;
    const std::atomic_bool* m_cancel;
    qint64 m_done = 0;
    qint64 m_total = 0;
};

QString rowName(const QVariant& id, qint64 rowid) {
    return QStringLiteral("Отвес №%1 (строка %2)").arg(id.toString()).arg(rowid);
}

QString range(qint64 first, qint64 last) {
    return first == last ? QString::number(first) : QStringLiteral("%1–%2").arg(first).arg(last);
}

} // namespace

AuditVerifier::AuditVerifier(QString tableFile, QString keyFile, QString anchorFile)
    : m_tableFile(std::move(tableFile))
    , m_keyFile(keyFile.isEmpty() ? SealKey::pathForTable(m_tableFile) : std::move(keyFile))
    , m_anchorFile(anchorFile.isEmpty() ? SealKey::anchorPathForTable(m_tableFile)
                                        : std::move(anchorFile)) {}

QStringList AuditVerifier::Report::lines() const {
    QStringList lines;
    for (const Finding& finding : findings)
        lines << finding.text;
    if (findingCount > findings.size())
        lines << QStringLiteral("... и ещё %1.").arg(findingCount - findings.size());
    if (!problem.isEmpty()) {
        lines << QStringLiteral("Проверка невозможна: %1").arg(problem);
        return lines;
    }
    if (cancelled) {
        lines << QStringLiteral("Проверка прервана.");
        return lines;
    }
    QString summary =
        QStringLiteral("Проверено: отвесов %1, записей журнала %2.").arg(rows).arg(records);
    if (outcome == Outcome::Clean)
        summary += QStringLiteral(" Изменений вне программы не найдено, всё опечатано.");
    else if (outcome == Outcome::Unsealed)
        summary += QStringLiteral(" Изменений вне программы не найдено; без печати: отвесов %1, "
                                  "записей журнала %2.")
                       .arg(unsealedRows)
                       .arg(unsealedRecords);
    else
        summary += QStringLiteral(" Найдено изменений вне программы: %1.").arg(changes);
    lines << summary;
    return lines;
}

AuditVerifier::Report AuditVerifier::run(const ProgressCallback& progress,
                                         const std::atomic_bool* cancel) {
    Report report;
    const auto cannot = [&](const QString& problem) {
        report.outcome = Outcome::CouldNotCheck;
        report.problem = problem;
        return report;
    };
    WeighingsFile file(m_tableFile);
    if (const TableStatus opened = file.openForReading(); !opened.ok())
        return cannot(opened.message);
    WeighingsConnection& db = file.connection();

    bool sealed = false;
    int triggers = 0;
    QString reason = db.execute(
        QStringLiteral("SELECT count(*) FILTER (WHERE type = 'table' AND name = 'kdm_audit_head'), "
                       "count(*) FILTER (WHERE type = 'trigger' AND name IN (?, ?)) "
                       "FROM sqlite_master"),
        {WeighingsSchema::AuditNoUpdateTrigger, WeighingsSchema::AuditNoDeleteTrigger},
        [&](QSqlQuery& q) {
            if (q.next()) {
                sealed = q.value(0).toInt() > 0;
                triggers = q.value(1).toInt();
            }
        });
    if (!reason.isEmpty())
        return cannot(reason);
    if (!sealed)
        return cannot(QStringLiteral("таблица не опечатана: программа этой версии её ещё не "
                                     "открывала для записи."));

    const SealKey key = SealKey::load(m_keyFile);
    if (!key.isReady())
        return cannot(QStringLiteral("%1 (%2).")
                          .arg(key.operatorProblem(), QDir::toNativeSeparators(m_keyFile)));

    // One read transaction: the program goes on storing meanwhile, and this sees the file as it
    // was when the check began.
    if (reason = db.execute(QStringLiteral("BEGIN")); !reason.isEmpty())
        return cannot(reason);
    struct EndTransaction {
        WeighingsConnection& db;
        ~EndTransaction() { db.execute(QStringLiteral("ROLLBACK")); }
    } endTransaction{db};

    qint64 headSeq = 0;
    qint64 headLink = 0;
    QByteArray headSeal;
    QString keyId;
    qint64 rowCount = 0;
    reason = db.execute(QStringLiteral("SELECT seq, link, head_seal, key_id, "
                                       "(SELECT row_count FROM kdm_row_count WHERE id = 1) "
                                       "FROM kdm_audit_head WHERE id = 1"),
                        {}, [&](QSqlQuery& q) {
                            if (q.next()) {
                                headSeq = q.value(0).toLongLong();
                                headLink = q.value(1).toLongLong();
                                headSeal = q.value(2).toByteArray();
                                keyId = q.value(3).toString();
                                rowCount = q.value(4).toLongLong();
                            }
                        });
    if (!reason.isEmpty())
        return cannot(reason);
    if (!keyId.isEmpty() && keyId != key.id())
        return cannot(QStringLiteral("ключ печатей %1 не от этой таблицы.")
                          .arg(QDir::toNativeSeparators(m_keyFile)));

    Check check(report, progress, cancel);
    check.setTotal(headSeq + rowCount);
    if (check.cancelRequested())
        return report;
    if (triggers < 2)
        check.find(
            Kind::AppendOnlyOff,
            QStringLiteral("Защита журнала от изменений (его триггеры) снята вне программы."));

    // The trail, in order: each record's seal chained on the last sealed one before it.
    LinkSet retired(headLink);
    QByteArray previous = RecordSeals::firstPrevious();
    QByteArray sealAtHead; // the last sealed record's seal up to the head's seq
    bool headRecordUnsealed = false;
    qint64 expected = 1;
    qint64 lastSeq = 0;
    reason = db.execute(
        QStringLiteral("SELECT %1, seal FROM kdm_audit ORDER BY seq")
            .arg(WeighingsSchema::AuditColumns),
        {}, [&](QSqlQuery& q) {
            while (q.next()) {
                const qint64 seq = q.value(0).toLongLong();
                if (seq > expected)
                    check.find(Kind::RecordRemoved,
                               QStringLiteral("Записи журнала %1 удалены вне программы.")
                                   .arg(range(expected, seq - 1)),
                               0, expected);
                expected = seq + 1;
                lastSeq = seq;
                ++report.records;
                QVariantList columns;
                for (int i = 0; i < 15; ++i)
                    columns << q.value(i);
                const QByteArray seal = q.value(15).toByteArray();
                if (q.value(15).isNull()) {
                    ++report.unsealedRecords;
                    check.find(Kind::RecordUnsealed,
                               QStringLiteral("Запись журнала %1 без печати: сделана, когда ключа "
                                              "печатей не было.")
                                   .arg(seq),
                               0, seq);
                } else {
                    if (key.seal(RecordSeals::recordMessage(columns, previous)) != seal)
                        check.find(Kind::RecordChanged,
                                   QStringLiteral("Запись журнала %1 изменена вне программы (или "
                                                  "вставлена на место удалённой).")
                                       .arg(seq),
                                   0, seq);
                    // The chain goes on from what is stored, so one change is one finding.
                    previous = seal;
                }
                if (seq <= headSeq)
                    sealAtHead = previous;
                if (seq == headSeq)
                    headRecordUnsealed = q.value(15).isNull();
                if (!q.value(10).isNull())
                    retired.insert(q.value(10).toLongLong());
                if (!check.step())
                    return;
            }
        });
    if (!reason.isEmpty())
        return cannot(reason);
    if (check.cancelRequested())
        return report;
    if (sealAtHead.isEmpty())
        sealAtHead = RecordSeals::firstPrevious();

    // The head and the anchor: what was cut off the end.
    if (headSeal.isEmpty() && headRecordUnsealed) {
        // Written while the key was missing, as the last record was: no change, but the end of
        // the trail cannot be checked until the program seals the head again.
        ++report.unsealedRecords;
        check.find(Kind::RecordUnsealed,
                   QStringLiteral("Заголовок журнала без печати: записан, когда ключа печатей не "
                                  "было; конец журнала проверить нельзя."));
    } else if (headSeal.isEmpty()) {
        check.find(Kind::EndRemoved, QStringLiteral("Заголовок журнала без печати: конец журнала "
                                                    "проверить нельзя."));
    } else if (key.seal(RecordSeals::headMessage(headSeq, sealAtHead, headLink)) != headSeal) {
        check.find(Kind::EndRemoved,
                   QStringLiteral("Заголовок журнала не сходится с журналом: записи или отвесы "
                                  "удалены с конца вне программы, или заголовок изменён."));
    }
    if (headSeq > lastSeq)
        check.find(Kind::EndRemoved,
                   QStringLiteral("Записи журнала %1 удалены с конца вне программы (заголовок "
                                  "журнала называет последней запись %2).")
                       .arg(range(lastSeq + 1, headSeq))
                       .arg(headSeq),
                   0, lastSeq + 1);
    else if (lastSeq > headSeq)
        check.find(Kind::RecordInserted,
                   QStringLiteral("Записи журнала %1 добавлены вне программы после последней "
                                  "записи, которую она сделала (%2).")
                       .arg(range(headSeq + 1, lastSeq))
                       .arg(headSeq),
                   0, headSeq + 1);
    const Anchor anchor = readAnchor(m_anchorFile, key);
    if (anchor.present && !anchor.valid) {
        check.find(Kind::EndRemoved,
                   QStringLiteral("Якорь журнала %1 изменён или не от этой таблицы.")
                       .arg(QDir::toNativeSeparators(m_anchorFile)));
    } else if (anchor.valid && (anchor.seq > headSeq || anchor.link > headLink)) {
        check.find(Kind::EndRemoved,
                   QStringLiteral("Журнал короче, чем его якорь вне таблицы (запись %1, в журнале "
                                  "последняя %2): таблица заменена более старой копией или "
                                  "записи удалены с конца.")
                       .arg(anchor.seq)
                       .arg(headSeq),
                   0, anchor.seq);
    }

    // The rows and their seals, merged by rowid.
    LinkSet present(headLink);
    std::unordered_map<qint64, qint64> changedLinks; // link -> rowid, named from the trail below
    QString innerReason;
    reason = db.execute(
        QStringLiteral("SELECT row_id, link, seal FROM kdm_weighing_seals ORDER BY row_id"), {},
        [&](QSqlQuery& seals) {
            innerReason = db.execute(
                QStringLiteral("SELECT rowid, DateTime, Weight, Component, ID, CompDateTime "
                               "FROM weights_data ORDER BY rowid"),
                {}, [&](QSqlQuery& rows) {
                    bool haveSeal = seals.next();
                    bool haveRow = rows.next();
                    while ((haveSeal || haveRow) && !check.cancelled()) {
                        const qint64 sealRow = haveSeal ? seals.value(0).toLongLong()
                                                        : std::numeric_limits<qint64>::max();
                        const qint64 rowid = haveRow ? rows.value(0).toLongLong()
                                                     : std::numeric_limits<qint64>::max();
                        if (sealRow < rowid) {
                            const qint64 link = seals.value(1).toLongLong();
                            present.insert(link);
                            check.find(Kind::RowRemoved,
                                       QStringLiteral("Строка %1 удалена из таблицы отвесов вне "
                                                      "программы (её печать осталась).")
                                           .arg(sealRow),
                                       sealRow, 0, link);
                            changedLinks.emplace(link, sealRow);
                            haveSeal = seals.next();
                            continue;
                        }
                        const QVariantList columns{rows.value(1), rows.value(2), rows.value(3),
                                                   rows.value(4), rows.value(5)};
                        ++report.rows;
                        if (rowid < sealRow) {
                            check.find(Kind::RowInserted,
                                       QStringLiteral("%1 без печати: добавлен вне программы.")
                                           .arg(rowName(columns.at(3), rowid)),
                                       rowid);
                            haveRow = rows.next();
                            check.step();
                            continue;
                        }
                        const qint64 link = seals.value(1).toLongLong();
                        const QByteArray seal = seals.value(2).toByteArray();
                        if (!present.insert(link)) {
                            check.find(Kind::RowInserted,
                                       QStringLiteral("%1 с печатью, которую программа не "
                                                      "выдавала (связь %2): добавлен вне "
                                                      "программы.")
                                           .arg(rowName(columns.at(3), rowid))
                                           .arg(link),
                                       rowid, 0, link);
                        } else if (retired.contains(link)) {
                            check.find(Kind::RowInserted,
                                       QStringLiteral("%1 с печатью удалённого или исправленного "
                                                      "отвеса (связь %2): возвращён вне "
                                                      "программы.")
                                           .arg(rowName(columns.at(3), rowid))
                                           .arg(link),
                                       rowid, 0, link);
                        } else if (seals.value(2).isNull()) {
                            ++report.unsealedRows;
                            check.find(Kind::RowUnsealed,
                                       QStringLiteral("%1 без печати: сохранён, когда ключа "
                                                      "печатей не было.")
                                           .arg(rowName(columns.at(3), rowid)),
                                       rowid, 0, link);
                        } else if (key.seal(RecordSeals::weighingMessage(link, rowid, columns)) !=
                                   seal) {
                            check.find(Kind::RowChanged,
                                       QStringLiteral("%1 изменён вне программы.")
                                           .arg(rowName(columns.at(3), rowid)),
                                       rowid, 0, link);
                            changedLinks.emplace(link, rowid);
                        }
                        haveSeal = seals.next();
                        haveRow = rows.next();
                        check.step();
                    }
                });
        });
    if (reason.isEmpty())
        reason = innerReason;
    if (!reason.isEmpty())
        return cannot(reason);
    if (check.cancelRequested())
        return report;

    // Every link of the chain is in the seals or retired by the trail; the others went with rows
    // removed outside the program.
    std::unordered_set<qint64> missing;
    for (qint64 link = 1; link <= headLink; ++link) {
        if (!present.contains(link) && !retired.contains(link))
            missing.insert(link);
    }

    // The trail names what it says of each changed or missing row.
    std::unordered_map<qint64, LinkStory> stories;
    if (!missing.empty() || !changedLinks.empty()) {
        reason = db.execute(
            QStringLiteral("SELECT seq, row_id, link, object, value_after FROM kdm_audit "
                           "WHERE link IS NOT NULL ORDER BY seq"),
            {}, [&](QSqlQuery& q) {
                while (q.next()) {
                    const qint64 link = q.value(2).toLongLong();
                    if (missing.count(link) || changedLinks.count(link))
                        stories[link] = {q.value(0).toLongLong(), q.value(1).toLongLong(),
                                         q.value(3).toString(), q.value(4).toString()};
                }
            });
        if (!reason.isEmpty())
            return cannot(reason);
    }
    for (Finding& finding : report.findings) {
        if (finding.kind != Kind::RowChanged && finding.kind != Kind::RowRemoved)
            continue;
        const auto story = stories.find(finding.link);
        if (story == stories.end())
            continue;
        finding.text +=
            QStringLiteral(" По журналу (запись %1): %2.")
                .arg(story->second.seq)
                .arg(story->second.after.isEmpty() ? story->second.object : story->second.after);
    }
    std::vector<qint64> missingSorted(missing.begin(), missing.end());
    std::sort(missingSorted.begin(), missingSorted.end());
    for (const qint64 link : missingSorted) {
        const auto story = stories.find(link);
        if (story == stories.end())
            check.find(
                Kind::RowRemoved,
                QStringLiteral("Отвес, опечатанный при переходе с прежней версии (связь %1), "
                               "удалён вне программы.")
                    .arg(link),
                0, 0, link);
        else
            check.find(Kind::RowRemoved,
                       QStringLiteral("%1 (строка %2) удалён вне программы. По журналу (запись "
                                      "%3): %4.")
                           .arg(story->second.object)
                           .arg(story->second.rowId)
                           .arg(story->second.seq)
                           .arg(story->second.after),
                       story->second.rowId, story->second.seq, link);
    }
    if (check.cancelRequested())
        return report;
    check.finish();

    if (report.changes > 0)
        report.outcome = Outcome::Tampered;
    else if (report.unsealedRows > 0 || report.unsealedRecords > 0)
        report.outcome = Outcome::Unsealed;
    else
        report.outcome = Outcome::Clean;
    return report;
}
