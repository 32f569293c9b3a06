#include "weighings/weighingsfile.h"

#include "weighings/weighingsschema.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <optional>

using namespace WeighingsSchema;

namespace {

// SQLite's primary result codes that say why a file cannot be opened.
constexpr int SqlitePerm = 3;
constexpr int SqliteReadOnly = 8;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteAuth = 23;
constexpr int SqliteNotADatabase = 26;

OpenFault faultOf(int sqliteCode) {
    switch (sqliteCode & 0xFF) { // the extended codes keep the primary one in the low byte
    case SqlitePerm:
    case SqliteReadOnly:
    case SqliteCantOpen:
    case SqliteAuth:
        return OpenFault::NoAccess;
    case SqliteCorrupt:
    case SqliteNotADatabase:
        return OpenFault::NotADatabase;
    default:
        return OpenFault::Other;
    }
}

} // namespace

WeighingsFile::WeighingsFile(QString filePath)
    : m_connection(std::move(filePath))
    , m_trail(m_connection) {}

bool WeighingsFile::Exists() const {
    return QFileInfo(fileName()).isFile();
}

TableStatus WeighingsFile::useDurableJournal(TableAction action) {
    // WAL lets a second instance read while this one writes; with synchronous FULL every commit
    // is on disk before it returns. A file that cannot take WAL (read-only) keeps its journal
    // mode, which is as durable.
    for (const QString& pragma : {QStringLiteral("PRAGMA journal_mode = WAL"),
                                  QStringLiteral("PRAGMA synchronous = FULL")}) {
        if (const QString reason = m_connection.execute(pragma); !reason.isEmpty())
            return m_connection.failure(action, reason);
    }
    return {};
}

TableStatus WeighingsFile::createSchema() {
    const QString reason = m_connection.inWriteTransaction([this] {
        for (const QString& sql :
             {CreateWeighingsTable, CreateFilterIndex, CreateStateTable, CreateRowCountTable,
              CreateRowCountTriggers[0], CreateRowCountTriggers[1],
              QStringLiteral("INSERT INTO kdm_row_count (id, row_count) VALUES (1, 0)")}) {
            if (const QString r = m_connection.execute(sql); !r.isEmpty())
                return r;
        }
        return QString();
    });
    if (!reason.isEmpty())
        return m_connection.failure(TableAction::Create, reason);
    m_hasStateTable = true;
    m_keepsRowCount = true;
    return {};
}

TableStatus WeighingsFile::keepRowCount() {
    // In one write transaction, so that no row goes in between the count and the triggers, and a
    // second instance doing the same finds everything made when its turn comes.
    QString reason = m_connection.inWriteTransaction([this] {
        int present = 0;
        QString r = m_connection.execute(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                           "(type = 'table' AND name = 'kdm_row_count') OR "
                           "(type = 'trigger' AND name IN (?, ?))"),
            {RowCountInsertTrigger, RowCountDeleteTrigger}, [&](QSqlQuery& query) {
                if (query.next())
                    present = query.value(0).toInt();
            });
        if (!r.isEmpty() || present == 3)
            return r;
        // Whatever part of it is there is made anew: the count is only right with both
        // triggers in place from the moment it was taken.
        for (const QString& sql :
             {QStringLiteral("DROP TRIGGER IF EXISTS kdm_row_count_insert"),
              QStringLiteral("DROP TRIGGER IF EXISTS kdm_row_count_delete"), CreateRowCountTable,
              CreateRowCountTriggers[0], CreateRowCountTriggers[1],
              QStringLiteral("INSERT INTO kdm_row_count (id, row_count) "
                             "SELECT 1, count(*) FROM weights_data WHERE true "
                             "ON CONFLICT (id) DO UPDATE SET row_count = excluded.row_count")}) {
            if (r = m_connection.execute(sql); !r.isEmpty())
                return r;
        }
        return QString();
    });
    if (!reason.isEmpty())
        return m_connection.failure(TableAction::Open, reason);
    m_keepsRowCount = true;
    return {};
}

TableStatus WeighingsFile::CreateTable() {
    if (const TableStatus opened = m_connection.open(TableAction::Create, false); !opened.ok())
        return opened;
    if (const TableStatus journal = useDurableJournal(TableAction::Create); !journal.ok())
        return journal;
    if (const TableStatus schema = createSchema(); !schema.ok())
        return schema;
    return prepareTrail(TableAction::Create);
}

TableStatus WeighingsFile::prepareTrail(TableAction action) {
    if (const QString reason = m_trail.prepare(); !reason.isEmpty())
        return m_connection.failure(action, reason);
    return {};
}

TableStatus WeighingsFile::checkSchema() {
    QStringList columns;
    const QString reason = m_connection.execute(QStringLiteral("PRAGMA table_info(weights_data)"),
                                                {}, [&](QSqlQuery& query) {
                                                    while (query.next())
                                                        columns << query.value(1).toString();
                                                });
    if (!reason.isEmpty())
        return m_connection.failure(TableAction::Open, reason);
    const bool same = columns.size() == ColumnNames.size() &&
                      std::equal(columns.cbegin(), columns.cend(), ColumnNames.cbegin(),
                                 [](const QString& a, const QString& b) {
                                     return a.compare(b, Qt::CaseInsensitive) == 0;
                                 });
    if (!same) {
        return m_connection.failure(TableAction::Open,
                                    QStringLiteral("its columns are %1 instead of %2")
                                        .arg(columns.join(u", "), ColumnNames.join(u", ")),
                                    foreignColumnsText());
    }
    return {};
}

OpenResult WeighingsFile::Open() {
    return openTable(false);
}

OpenResult WeighingsFile::OpenReadOnly() {
    return openTable(true);
}

OpenResult WeighingsFile::openTable(bool readOnly) {
    m_connection.forgetLastError();
    auto fail = [this](const TableStatus& status, OpenFault fault) {
        Close();
        return OpenResult{OpenOutcome::Opened, status.error, fault};
    };
    // A failed statement says why through SQLite's result code.
    auto failSql = [this, &fail](const TableStatus& status) {
        return fail(status, faultOf(m_connection.lastErrorCode()));
    };
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(
            m_connection.failure(TableAction::Open,
                                 QStringLiteral("the SQLite driver of Qt is not installed")),
            OpenFault::DriverMissing);
    if (const TableStatus opened = m_connection.open(TableAction::Open, readOnly); !opened.ok())
        return failSql(opened);

    QStringList tables;
    QStringList triggers;
    int objects = 0;
    const QString reason = m_connection.execute(
        QStringLiteral("SELECT type, name FROM sqlite_master"), {}, [&](QSqlQuery& query) {
            while (query.next()) {
                ++objects;
                const QString type = query.value(0).toString();
                if (type == u"table")
                    tables << query.value(1).toString().toLower();
                else if (type == u"trigger")
                    triggers << query.value(1).toString().toLower();
            }
        });
    if (!reason.isEmpty())
        return failSql(m_connection.failure(TableAction::Open, reason));

    if (!tables.contains(TableName)) {
        // A file with nothing in it is new, or its creation was cut short: make the table. A file
        // with other things in it belongs to something else and is left as it is.
        if (objects != 0 || readOnly)
            return fail(m_connection.failure(TableAction::Open,
                                             QStringLiteral("the file holds no table weights_data"),
                                             noWeighingsTableText()),
                        OpenFault::ForeignFile);
        if (const TableStatus journal = useDurableJournal(TableAction::Open); !journal.ok())
            return failSql(journal);
        if (const TableStatus created = createSchema(); !created.ok())
            return failSql(created);
        if (const TableStatus trail = prepareTrail(TableAction::Open); !trail.ok())
            return failSql(trail);
        return {OpenOutcome::Created, {}, OpenFault::None};
    }

    if (const TableStatus schema = checkSchema(); !schema.ok())
        return m_connection.lastErrorCode() ? failSql(schema)
                                            : fail(schema, OpenFault::ForeignColumns);
    m_hasStateTable = tables.contains(QStringLiteral("kdm_state"));
    m_keepsRowCount = tables.contains(QStringLiteral("kdm_row_count")) &&
                      triggers.contains(RowCountInsertTrigger) &&
                      triggers.contains(RowCountDeleteTrigger);
    if (readOnly)
        return {OpenOutcome::Opened, {}, OpenFault::None};
    if (const TableStatus journal = useDurableJournal(TableAction::Open); !journal.ok())
        return failSql(journal);
    // The filter index and the kept row count of a table that lacks them are made now; a file
    // that cannot be written is still readable without them, only slower.
    m_connection.execute(CreateFilterIndex);
    if (!m_keepsRowCount)
        keepRowCount();
    // Whatever writes the table records and seals it: a table whose trail cannot be made is not
    // written at all. A file that cannot be written is still shown; each write tries the trail
    // again and fails with the system's reason.
    if (const TableStatus trail = prepareTrail(TableAction::Open);
        !trail.ok() && (m_connection.lastErrorCode() & 0xFF) != SqliteReadOnly)
        return failSql(trail);
    return {OpenOutcome::Opened, {}, OpenFault::None};
}

TableStatus WeighingsFile::openForReading() {
    if (!Exists())
        return tableFileGone(fileName());
    const OpenResult opened = OpenReadOnly();
    if (!opened.ok())
        return {opened.error, tableOpenFailureText(fileName(), opened.fault)};
    return {};
}

void WeighingsFile::Close() {
    if (m_trail.isPrepared() && m_connection.isOpen()) {
        // A WAL file whose -wal and -shm went with its last writer cannot be opened by a window
        // that may only read the table's folder: so the writer leaves a rollback journal behind.
        // Not while a window has the file open (the switch would wait for it): then the -wal and
        // -shm stay, and the window goes on reading them.
        m_connection.execute(QStringLiteral("PRAGMA busy_timeout = 0"));
        m_connection.execute(QStringLiteral("PRAGMA journal_mode = DELETE"));
    }
    m_trail.forget();
    m_connection.close();
    m_hasStateTable = false;
    m_keepsRowCount = false;
}

TableResult<qint64> WeighingsFile::totalRowCount() {
    const TableAction what = TableAction::Count;
    if (!isOpen())
        return failedResult<qint64>(m_connection.notOpen(what));
    qint64 count = 0;
    if (const QString reason = readKeptRowCount(count); !reason.isEmpty())
        return failedResult<qint64>(m_connection.failure(what, reason));
    return {count, {}};
}

QString WeighingsFile::readKeptRowCount(qint64& count) {
    std::optional<qint64> kept;
    if (m_keepsRowCount) {
        const QString reason =
            m_connection.execute(QStringLiteral("SELECT row_count FROM kdm_row_count WHERE id = 1"),
                                 {}, [&](QSqlQuery& query) {
                                     if (query.next())
                                         kept = query.value(0).toLongLong();
                                 });
        if (!reason.isEmpty())
            return reason;
    }
    if (kept) {
        count = *kept;
        return {};
    }
    // A file that could not be given the kept count (it cannot be written): counted each time.
    return m_connection.execute(QStringLiteral("SELECT count(*) FROM weights_data"), {},
                                [&](QSqlQuery& query) {
                                    if (query.next())
                                        count = query.value(0).toLongLong();
                                });
}
