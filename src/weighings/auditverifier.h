#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Checks a table's rows and its trail against their seals, on a connection of its own in one read
// transaction (the program goes on storing meanwhile; what it adds after the start is not looked
// at), and names every row and record changed, inserted or removed outside the program. Any thread;
// progress is reported and the check can be cancelled.
class AuditVerifier {
public:
    enum class Outcome {
        Clean = 0,         // everything sealed and unchanged
        Tampered = 1,      // changes outside the program found
        CouldNotCheck = 2, // no key, a wrong key, the file unreadable or not a table
        Unsealed = 3,      // nothing changed, but some rows or records carry no seal
    };

    enum class FindingKind {
        RowChanged,     // a row's values differ from its seal
        RowInserted,    // a row with no seal, or a seal that is no link of the chain
        RowRemoved,     // a link neither present nor retired by the trail
        RowUnsealed,    // stored while the key was missing
        RecordChanged,  // a record differs from its seal
        RecordInserted, // a record that breaks the chain where none is missing
        RecordRemoved,  // a seq missing from the chain
        RecordUnsealed, // written while the key was missing
        EndRemoved,     // records or links cut off the end (the head or the anchor says more)
        AppendOnlyOff,  // the trail's triggers against updates and deletes are gone
    };

    struct Finding {
        FindingKind kind = FindingKind::RowChanged;
        qint64 rowId = 0; // the weighings row, when about one
        qint64 seq = 0;   // the record, when about one
        qint64 link = 0;
        QString text; // Russian, one line: what was found, and what the trail says of it
    };

    struct Report {
        Outcome outcome = Outcome::Clean;
        QList<Finding> findings; // in the order found, at most MaxFindings
        qint64 findingCount = 0; // all of them
        qint64 changes = 0;      // those that are changes outside the program
        qint64 rows = 0;
        qint64 records = 0;
        qint64 unsealedRows = 0;
        qint64 unsealedRecords = 0;
        QString problem; // why it could not check (Russian); empty otherwise
        bool cancelled = false;
        int exitCode() const { return int(outcome); }
        // The report as verify prints it, finding by finding, then the totals (Russian).
        QStringList lines() const;
    };

    // The most findings a report lists one by one; the rest are counted.
    static constexpr int MaxFindings = 10000;

    struct Progress {
        qint64 done = 0;  // rows and records checked
        qint64 total = 0; // rows and records to check (the kept counts; an estimate)
    };
    using ProgressCallback = std::function<void(const Progress&)>;

    // keyFile and anchorFile: empty for those beside the table (SealKey::pathForTable()).
    explicit AuditVerifier(QString tableFile, QString keyFile = {}, QString anchorFile = {});

    // The check, on the calling thread. `progress` is called every few thousand rows and records;
    // `cancel` is read as often and between the stages, and a set one ends the check with
    // `cancelled` and no verdict.
    Report run(const ProgressCallback& progress = {}, const std::atomic_bool* cancel = nullptr);

private:
    QString m_tableFile;
    QString m_keyFile;
    QString m_anchorFile;
};
