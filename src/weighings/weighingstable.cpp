#include "weighings/weighingstable.h"

#include "base/filefailure.h"
#include "weighings/sqlerrorreason.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString TableName = QStringLiteral("weights_data");
const QStringList ColumnNames{QStringLiteral("DateTime"), QStringLiteral("Weight"),
                              QStringLiteral("Component"), QStringLiteral("ID"),
                              QStringLiteral("CompDateTime")};
const int BusyTimeoutMs = 5000;

const QString CreateWeighingsTable =
    QStringLiteral("CREATE TABLE weights_data (DateTime TEXT, Weight REAL, Component INTEGER, "
                   "ID INTEGER, CompDateTime TEXT)");
const QString CreateFilterIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS weights_data_CompDateTime_Component "
                   "ON weights_data (CompDateTime, Component)");
// One row (id 1) holding the number of rows of weights_data. The triggers live in the file, so
// every writer keeps the count right, another instance and an earlier version of the program
// included; the status bar and the start-up then never count millions of rows.
const QString CreateRowCountTable =
    QStringLiteral("CREATE TABLE IF NOT EXISTS kdm_row_count "
                   "(id INTEGER PRIMARY KEY CHECK (id = 1), row_count INTEGER NOT NULL)");
const QString RowCountInsertTrigger = QStringLiteral("kdm_row_count_insert");
const QString RowCountDeleteTrigger = QStringLiteral("kdm_row_count_delete");
const QString CreateRowCountTriggers[] = {
    QStringLiteral("CREATE TRIGGER kdm_row_count_insert AFTER INSERT ON weights_data "
                   "BEGIN UPDATE kdm_row_count SET row_count = row_count + 1 WHERE id = 1; END"),
    QStringLiteral("CREATE TRIGGER kdm_row_count_delete AFTER DELETE ON weights_data "
                   "BEGIN UPDATE kdm_row_count SET row_count = row_count - 1 WHERE id = 1; END"),
};
// One row (id 1) holding the number of the last weighing stored.
const QString CreateStateTable =
    QStringLiteral("CREATE TABLE IF NOT EXISTS kdm_state "
                   "(id INTEGER PRIMARY KEY CHECK (id = 1), stored_counter INTEGER NOT NULL)");
const QString WriteStoredCounter =
    QStringLiteral("INSERT INTO kdm_state (id, stored_counter) VALUES (1, ?) "
                   "ON CONFLICT (id) DO UPDATE SET stored_counter = excluded.stored_counter");

const QString SelectRows =
    QStringLiteral("SELECT rowid, DateTime, Weight, Component, ID, CompDateTime FROM weights_data");

// Ten-thousandths held by a qint64: a single weight at or beyond this cannot be summed exactly.
const double FixedPointLimit = 9.2e14;

QAtomicInteger<quint64> connectionSerial;

// SQLite's primary result codes that say why a file cannot be used.
constexpr int SqlitePerm = 3;
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteNoMemory = 7;
constexpr int SqliteReadOnly = 8;
constexpr int SqliteIoError = 10;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteFull = 13;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteAuth = 23;
constexpr int SqliteNotADatabase = 26;

// SQLite's reason as the operator reads it.
QString operatorReasonOf(int sqliteCode) {
    switch (sqliteCode & 0xFF) {
    case SqliteFull:
        return QStringLiteral("диск заполнен");
    case SqlitePerm:
    case SqliteReadOnly:
    case SqliteAuth:
        return QStringLiteral("нет права записи в файл или в его папку");
    case SqliteBusy:
    case SqliteLocked:
        return QStringLiteral("файл занят другой программой");
    case SqliteIoError:
        return QStringLiteral("ошибка чтения или записи диска");
    case SqliteCorrupt:
    case SqliteNotADatabase:
        return QStringLiteral("файл повреждён или не является базой данных");
    case SqliteCantOpen:
        return QStringLiteral("файл не удаётся открыть");
    case SqliteNoMemory:
        return QStringLiteral("не хватает памяти");
    default:
        return QStringLiteral("ошибка SQLite с кодом %1").arg(sqliteCode);
    }
}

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

template <typename T> TableResult<T> failed(const TableStatus& status) {
    return {T{}, status.error, status.message};
}

WeighingRow rowFromQuery(const QSqlQuery& query) {
    WeighingRow row;
    row.DateTime = weighingDateTimeFromText(query.value(1).toString());
    const QVariant weight = query.value(2);
    // SQLite keeps a NaN weight as NULL.
    row.Weight = weight.isNull() ? std::numeric_limits<double>::quiet_NaN() : weight.toDouble();
    row.Component = query.value(3).toInt();
    row.ID = static_cast<qint32>(query.value(4).toLongLong());
    row.CompDateTime = weighingDateTimeFromText(query.value(5).toString()).date();
    return row;
}

} // namespace

QString tableOpenFailureText(const QString& filePath, OpenFault fault) {
    QString reason;
    switch (fault) {
    case OpenFault::DriverMissing:
        reason = QStringLiteral("в системе не установлен драйвер SQLite для Qt");
        break;
    case OpenFault::NoAccess: {
        // SQLite only says it could not open: the file system tells what stands in the way.
        const FileFailure::Facts facts =
            FileFailure::probe(filePath, FileFailure::Operation::WriteFile);
        const FileFailure::Reason seen = FileFailure::classify(facts);
        reason = seen != FileFailure::Reason::Unknown
                     ? FileFailure::reasonText(seen, facts, QString())
                     : QStringLiteral("нет доступа к файлу или к его папке (открыть, создать или "
                                      "записать не удаётся)");
        break;
    }
    case OpenFault::NotADatabase:
        reason = QStringLiteral("файл не является базой данных SQLite или повреждён");
        break;
    case OpenFault::ForeignFile:
        reason = QStringLiteral("в файле нет таблицы отвесов weights_data, он принадлежит другой "
                                "программе");
        break;
    case OpenFault::ForeignColumns:
        reason = QStringLiteral("столбцы таблицы weights_data не те, что нужны программе");
        break;
    case OpenFault::None:
    case OpenFault::Other:
        reason = QStringLiteral("ошибка SQLite, подробности в журнале log.txt");
        break;
    }
    return QStringLiteral("Не удалось открыть таблицу отвесов\n%1\n\nПричина: %2.")
        .arg(QDir::toNativeSeparators(filePath), reason);
}

QString tableFailureText(const QString& message, const QString& error) {
    if (message.isEmpty())
        return error;
    return QStringLiteral("%1\n\nПодробности: %2").arg(message, error);
}

QString fixedPointText(qint64 tenThousandths, QChar decimalPoint) {
    if (tenThousandths == 0)
        return QStringLiteral("0");
    const bool negative = tenThousandths < 0;
    quint64 magnitude =
        negative ? 0 - static_cast<quint64>(tenThousandths) : static_cast<quint64>(tenThousandths);

    // At most 15 significant digits, rounded half away from zero; the integer part of a qint64
    // of ten-thousandths has at most 15 digits, so the rounding only ever reaches the fraction
    // or the integer's last digits, and never adds a digit in front.
    const int digits = static_cast<int>(QString::number(magnitude).size());
    if (digits > 15) {
        quint64 divisor = 1;
        for (int i = 15; i < digits; ++i)
            divisor *= 10;
        quint64 kept = magnitude / divisor;
        if ((magnitude % divisor) * 2 >= divisor)
            ++kept;
        magnitude = kept * divisor;
    }

    QString text = QString::number(magnitude / 10000);
    QString fraction = QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (!fraction.isEmpty())
        text += decimalPoint + fraction;
    return negative ? u'-' + text : text;
}

QString weightSumText(const WeightSum& sum, QChar decimalPoint) {
    if (sum.fits)
        return fixedPointText(sum.tenThousandths, decimalPoint);
    QString text = QString::number(sum.total, 'g', 15);
    text.replace(u'.', decimalPoint);
    return text;
}

// What an operation of the table was doing when it failed, in the log's words and the operator's.
enum class WeighingsTable::Action {
    Open,
    Create,
    Read,
    Sum,
    Count,
    ReadLast,
    ReadCounter,
    Store,
    StoreCounter,
    Correct,
    Delete,
    HoldView,
    SumByComponent,
    ReadRange,
};

namespace {

struct ActionText {
    const char* log;
    const char* operatorText;
};

ActionText actionText(int action) {
    static const ActionText texts[] = {
        {"cannot open the table", "не удалось открыть таблицу"},
        {"cannot create the table", "не удалось создать таблицу"},
        {"cannot read the weighings", "не удалось прочитать отвесы"},
        {"cannot sum the weighings", "не удалось подсчитать сумму отвесов"},
        {"cannot count the weighings", "не удалось подсчитать отвесы"},
        {"cannot read the last weighing", "не удалось прочитать последний отвес"},
        {"cannot read the number of the last weighing stored",
         "не удалось прочитать номер последнего сохранённого отвеса"},
        {"cannot store the weighing", "не удалось сохранить отвес"},
        {"cannot store the number of the last weighing",
         "не удалось сохранить номер последнего отвеса"},
        {"cannot correct the last weighing", "не удалось исправить вес последнего отвеса"},
        {"cannot delete the weighings", "не удалось удалить отвесы"},
        {"cannot hold the view", "не удалось зафиксировать отвесы для отчёта"},
        {"cannot sum the weighings by component", "не удалось подсчитать отвесы по компонентам"},
        {"cannot read the weighings", "не удалось прочитать отвесы"},
    };
    return texts[action];
}

} // namespace

WeighingsTable::WeighingsTable(QString filePath)
    : m_filePath(std::move(filePath))
    , m_connectionName(QStringLiteral("kdm_weighings_%1").arg(++connectionSerial)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_filePath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
}

WeighingsTable::~WeighingsTable() {
    Close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

TableStatus WeighingsTable::failure(Action action, const QString& reason,
                                    const QString& operatorReason) const {
    const ActionText text = actionText(int(action));
    const QString file = QDir::toNativeSeparators(m_filePath);
    return {
        QStringLiteral("Weighings table \"%1\": %2: %3").arg(file, QLatin1String(text.log), reason),
        QStringLiteral("Таблица отвесов «%1»: %2: %3.")
            .arg(file, QString::fromUtf8(text.operatorText),
                 operatorReason.isEmpty() ? operatorReasonOf(m_lastErrorCode) : operatorReason)};
}

QString WeighingsTable::failedWith(const QSqlError& error) {
    m_lastErrorCode = error.nativeErrorCode().toInt();
    return sqlErrorReason(error);
}

TableStatus WeighingsTable::notOpen(Action action) const {
    return failure(action, QStringLiteral("the table is not open"),
                   QStringLiteral("таблица не открыта"));
}

QString WeighingsTable::execute(const QString& sql, const QVariantList& values,
                                const std::function<void(QSqlQuery&)>& read) {
    // Each statement is prepared once per connection and run again with new values: the grid
    // reads a screen at every scroll, and preparing would cost as much as the reading.
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            return failedWith(query.lastError());
        it = m_statements.emplace(sql, std::move(query)).first;
    }
    QSqlQuery& query = it->second;
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    QString reason;
    if (query.exec()) {
        if (read)
            read(query);
    } else {
        reason = failedWith(query.lastError());
    }
    // A statement left open would hold its read transaction, and this connection would not see
    // what other instances commit.
    query.finish();
    return reason;
}

QString WeighingsTable::inWriteTransaction(const std::function<QString()>& body) {
    // Taken at once (BEGIN IMMEDIATE), so that a second instance waits for its turn instead of
    // failing half-way.
    QString reason = execute(QStringLiteral("BEGIN IMMEDIATE"));
    if (!reason.isEmpty())
        return reason;
    reason = body();
    if (reason.isEmpty())
        reason = execute(QStringLiteral("COMMIT"));
    if (!reason.isEmpty())
        execute(QStringLiteral("ROLLBACK"));
    return reason;
}

bool WeighingsTable::Exists() const {
    return QFileInfo(m_filePath).isFile();
}

TableStatus WeighingsTable::ensureOpen(Action action, bool readOnly) {
    if (m_open)
        return {};
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (!db.isValid())
            return failure(action, QStringLiteral("the SQLite driver of Qt is not installed"),
                           QStringLiteral("в системе не установлен драйвер SQLite для Qt"));
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs);
        if (readOnly) {
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        } else {
            // The folder goes first: SQLite makes the file but not its folder. Whether that
            // worked shows in the open that follows.
            QDir().mkpath(QFileInfo(m_filePath).absolutePath());
        }
        db.setConnectOptions(options);
        if (!db.open())
            return failure(action, failedWith(db.lastError()));
    }
    m_open = true;

    // A first read tells a file that is no database at all before anything is written to it.
    for (const QString& sql : {QStringLiteral("PRAGMA busy_timeout = %1").arg(BusyTimeoutMs),
                               QStringLiteral("SELECT count(*) FROM sqlite_master")}) {
        if (const QString reason = execute(sql); !reason.isEmpty()) {
            Close();
            return failure(action, reason);
        }
    }
    return {};
}

TableStatus WeighingsTable::useDurableJournal(Action action) {
    // WAL lets a second instance read while this one writes; with synchronous FULL every commit
    // is on disk before it returns. A file that cannot take WAL (read-only) keeps its journal
    // mode, which is as durable.
    for (const QString& pragma : {QStringLiteral("PRAGMA journal_mode = WAL"),
                                  QStringLiteral("PRAGMA synchronous = FULL")}) {
        if (const QString reason = execute(pragma); !reason.isEmpty())
            return failure(action, reason);
    }
    return {};
}

TableStatus WeighingsTable::createSchema() {
    const QString reason = inWriteTransaction([this] {
        for (const QString& sql :
             {CreateWeighingsTable, CreateFilterIndex, CreateStateTable, CreateRowCountTable,
              CreateRowCountTriggers[0], CreateRowCountTriggers[1],
              QStringLiteral("INSERT INTO kdm_row_count (id, row_count) VALUES (1, 0)")}) {
            if (const QString r = execute(sql); !r.isEmpty())
                return r;
        }
        return QString();
    });
    if (!reason.isEmpty())
        return failure(Action::Create, reason);
    m_hasStateTable = true;
    m_keepsRowCount = true;
    return {};
}

TableStatus WeighingsTable::keepRowCount() {
    // In one write transaction, so that no row goes in between the count and the triggers, and a
    // second instance doing the same finds everything made when its turn comes.
    QString reason = inWriteTransaction([this] {
        int present = 0;
        QString r = execute(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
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
            if (r = execute(sql); !r.isEmpty())
                return r;
        }
        return QString();
    });
    if (!reason.isEmpty())
        return failure(Action::Open, reason);
    m_keepsRowCount = true;
    return {};
}

TableStatus WeighingsTable::CreateTable() {
    if (const TableStatus opened = ensureOpen(Action::Create); !opened.ok())
        return opened;
    if (const TableStatus journal = useDurableJournal(Action::Create); !journal.ok())
        return journal;
    return createSchema();
}

TableStatus WeighingsTable::checkSchema() {
    QStringList columns;
    const QString reason =
        execute(QStringLiteral("PRAGMA table_info(weights_data)"), {}, [&](QSqlQuery& query) {
            while (query.next())
                columns << query.value(1).toString();
        });
    if (!reason.isEmpty())
        return failure(Action::Open, reason);
    const bool same = columns.size() == ColumnNames.size() &&
                      std::equal(columns.cbegin(), columns.cend(), ColumnNames.cbegin(),
                                 [](const QString& a, const QString& b) {
                                     return a.compare(b, Qt::CaseInsensitive) == 0;
                                 });
    if (!same) {
        return failure(Action::Open,
                       QStringLiteral("its columns are %1 instead of %2")
                           .arg(columns.join(u", "), ColumnNames.join(u", ")),
                       QStringLiteral("столбцы таблицы weights_data не те, что нужны программе"));
    }
    return {};
}

OpenResult WeighingsTable::Open() {
    return openTable(false);
}

OpenResult WeighingsTable::OpenReadOnly() {
    return openTable(true);
}

OpenResult WeighingsTable::openTable(bool readOnly) {
    m_lastErrorCode = 0;
    auto fail = [this](const TableStatus& status, OpenFault fault) {
        Close();
        return OpenResult{OpenOutcome::Opened, status.error, fault};
    };
    // A failed statement says why through SQLite's result code.
    auto failSql = [this, &fail](const TableStatus& status) {
        return fail(status, faultOf(m_lastErrorCode));
    };
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(
            failure(Action::Open, QStringLiteral("the SQLite driver of Qt is not installed")),
            OpenFault::DriverMissing);
    if (const TableStatus opened = ensureOpen(Action::Open, readOnly); !opened.ok())
        return failSql(opened);

    QStringList tables;
    QStringList triggers;
    int objects = 0;
    const QString reason =
        execute(QStringLiteral("SELECT type, name FROM sqlite_master"), {}, [&](QSqlQuery& query) {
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
        return failSql(failure(Action::Open, reason));

    if (!tables.contains(TableName)) {
        // A file with nothing in it is new, or its creation was cut short: make the table. A file
        // with other things in it belongs to something else and is left as it is.
        if (objects != 0 || readOnly)
            return fail(failure(Action::Open,
                                QStringLiteral("the file holds no table weights_data"),
                                QStringLiteral("в файле нет таблицы отвесов weights_data")),
                        OpenFault::ForeignFile);
        if (const TableStatus journal = useDurableJournal(Action::Open); !journal.ok())
            return failSql(journal);
        if (const TableStatus created = createSchema(); !created.ok())
            return failSql(created);
        return {OpenOutcome::Created, {}, OpenFault::None};
    }

    if (const TableStatus schema = checkSchema(); !schema.ok())
        return m_lastErrorCode ? failSql(schema) : fail(schema, OpenFault::ForeignColumns);
    m_hasStateTable = tables.contains(QStringLiteral("kdm_state"));
    m_keepsRowCount = tables.contains(QStringLiteral("kdm_row_count")) &&
                      triggers.contains(RowCountInsertTrigger) &&
                      triggers.contains(RowCountDeleteTrigger);
    if (readOnly)
        return {OpenOutcome::Opened, {}, OpenFault::None};
    if (const TableStatus journal = useDurableJournal(Action::Open); !journal.ok())
        return failSql(journal);
    // The filter index and the kept row count of a table that lacks them are made now; a file
    // that cannot be written is still readable without them, only slower.
    execute(CreateFilterIndex);
    if (!m_keepsRowCount)
        keepRowCount();
    return {OpenOutcome::Opened, {}, OpenFault::None};
}

TableStatus openTableForReading(WeighingsTable& table) {
    const QString file = QDir::toNativeSeparators(table.fileName());
    if (!table.Exists())
        return {QStringLiteral("Weighings table \"%1\": the file is gone").arg(file),
                QStringLiteral("Таблица отвесов «%1»: файл не найден.").arg(file)};
    const OpenResult opened = table.OpenReadOnly();
    if (!opened.ok())
        return {opened.error, tableOpenFailureText(table.fileName(), opened.fault)};
    return {};
}

void WeighingsTable::Close() {
    // The statements go first: a connection closes only when none refers to it.
    m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isValid() && db.isOpen())
            db.close();
    }
    m_open = false;
    m_hasStateTable = false;
    m_holding = false; // closing ended the read transaction
    m_keepsRowCount = false;
    m_view = {};
    forgetPositions();
}

void WeighingsTable::setFilter(QDate date, int component) {
    m_filtered = true;
    m_filterDate = weighingDateText(date);
    m_filterDay = date;
    m_filterComponent = component;
    refresh();
}

std::optional<ViewFilter> WeighingsTable::viewFilter() const {
    if (!m_filtered)
        return std::nullopt;
    return ViewFilter{m_filterDay, m_filterComponent};
}

void WeighingsTable::clearFilter() {
    m_filtered = false;
    refresh();
}

void WeighingsTable::refresh() {
    m_view = {};
    forgetPositions();
}

void WeighingsTable::forgetPositions() {
    m_positions.clear();
}

void WeighingsTable::rememberPosition(qint64 position, qint64 rowid) {
    // A bound on the memory a long scroll through a huge view can take.
    if (m_positions.size() >= 100000)
        m_positions.clear();
    m_positions[position] = rowid;
}

QVariantList WeighingsTable::filterValues() const {
    return m_filtered ? QVariantList{m_filterDate, m_filterComponent} : QVariantList{};
}

TableStatus WeighingsTable::readView() {
    const Action what = Action::Read;
    if (!m_open)
        return notOpen(what);

    // Apart, the count and the bound are each fast (an index count, an index seek); in one
    // statement SQLite walks the rows for both. A read transaction holds them to one state of the
    // file.
    const QString where =
        m_filtered ? QStringLiteral(" WHERE CompDateTime = ? AND Component = ?") : QString();
    const QVariantList values = m_filtered ? filterValues() : QVariantList{};
    ViewSnapshot view;
    view.valid = true;
    // A view held by holdView() is read inside its own read transaction.
    QString reason = m_holding ? QString() : execute(QStringLiteral("BEGIN"));
    if (reason.isEmpty()) {
        reason = execute(QStringLiteral("SELECT max(rowid) FROM weights_data") + where, values,
                         [&](QSqlQuery& query) {
                             if (query.next())
                                 view.highRowid = query.value(0).toLongLong();
                         });
        if (reason.isEmpty() && !m_filtered) {
            reason = readKeptRowCount(view.count);
        } else if (reason.isEmpty()) {
            reason = execute(QStringLiteral("SELECT count(*) FROM weights_data") + where, values,
                             [&](QSqlQuery& query) {
                                 if (query.next())
                                     view.count = query.value(0).toLongLong();
                             });
        }
        if (!m_holding)
            execute(QStringLiteral("COMMIT"));
    }
    if (!reason.isEmpty())
        return failure(what, reason);
    m_view = view;
    return {};
}

TableResult<qint64> WeighingsTable::RecordCount() {
    if (!m_view.valid) {
        if (const TableStatus read = readView(); !read.ok())
            return {0, read.error, read.message};
    }
    return {m_view.count, {}};
}

TableResult<WeightSum> WeighingsTable::sumOfView() {
    if (!m_view.valid) {
        if (const TableStatus read = readView(); !read.ok())
            return {{}, read.error, read.message};
    }
    const QString where = m_filtered ? QStringLiteral(" WHERE CompDateTime = ? AND Component = ? "
                                                      "AND rowid <= ?")
                                     : QStringLiteral(" WHERE rowid <= ?");
    const QVariantList values = filterValues() << m_view.highRowid;

    WeightSum sum;
    QString reason = execute(QStringLiteral("SELECT SUM(CAST(ROUND(Weight * 10000) AS INTEGER)), "
                                            "MAX(ABS(Weight)) FROM weights_data") +
                                 where,
                             values, [&](QSqlQuery& query) {
                                 if (query.next()) {
                                     sum.tenThousandths = query.value(0).toLongLong();
                                     const QVariant largest = query.value(1);
                                     sum.fits =
                                         largest.isNull() || largest.toDouble() < FixedPointLimit;
                                 }
                             });
    if (reason.contains(QStringLiteral("integer overflow"), Qt::CaseInsensitive)) {
        sum.fits = false;
        reason.clear();
    }
    if (reason.isEmpty() && !sum.fits) {
        // Beyond the fixed point the sum is only shown, never used, so a floating one will do.
        reason = execute(QStringLiteral("SELECT TOTAL(Weight) FROM weights_data") + where, values,
                         [&](QSqlQuery& query) {
                             if (query.next())
                                 sum = {0, false, query.value(0).toDouble()};
                         });
    }
    if (!reason.isEmpty())
        return failed<WeightSum>(failure(Action::Sum, reason));
    return {sum, {}};
}

TableResult<QList<StoredWeighing>> WeighingsTable::rowsOfView(qint64 offset, int limit) {
    if (!m_view.valid) {
        if (const TableStatus read = readView(); !read.ok())
            return {{}, read.error, read.message};
    }
    if (offset < 0 || limit <= 0 || offset >= m_view.count)
        return {};
    const qint64 wanted = std::min<qint64>(limit, m_view.count - offset);
    const qint64 last = offset + wanted - 1;

    // Seek from the nearest position whose rowid is known, or from either end of the view: SQLite
    // steps over the rows in between inside the index, so the cost is the distance, never the
    // size of the view.
    qint64 forwardSkip = offset;
    std::optional<qint64> forwardFrom;
    if (auto it = m_positions.upper_bound(offset); it != m_positions.begin()) {
        --it;
        forwardSkip = offset - it->first;
        forwardFrom = it->second;
    }
    qint64 backwardSkip = m_view.count - 1 - last;
    qint64 backwardFrom = m_view.highRowid;
    if (auto it = m_positions.lower_bound(last); it != m_positions.end()) {
        backwardSkip = it->first - last;
        backwardFrom = it->second;
    }
    const bool backward = backwardSkip < forwardSkip;

    QString sql = SelectRows + QStringLiteral(" WHERE ");
    if (m_filtered)
        sql += QStringLiteral("CompDateTime = ? AND Component = ? AND ");
    QVariantList values = filterValues();
    if (backward) {
        sql += QStringLiteral("rowid <= ? ORDER BY rowid DESC");
        values << backwardFrom;
    } else if (forwardFrom) {
        sql += QStringLiteral("rowid >= ? AND rowid <= ? ORDER BY rowid");
        values << *forwardFrom << m_view.highRowid;
    } else {
        sql += QStringLiteral("rowid <= ? ORDER BY rowid");
        values << m_view.highRowid;
    }
    sql += QStringLiteral(" LIMIT ? OFFSET ?");
    values << wanted << (backward ? backwardSkip : forwardSkip);

    QList<StoredWeighing> rows;
    rows.reserve(wanted);
    const QString reason = execute(sql, values, [&](QSqlQuery& query) {
        while (query.next())
            rows.append({query.value(0).toLongLong(), rowFromQuery(query)});
    });
    if (!reason.isEmpty())
        return failed<QList<StoredWeighing>>(failure(Action::Read, reason));
    if (backward)
        std::reverse(rows.begin(), rows.end());

    if (rows.size() == wanted) {
        rememberPosition(offset, rows.first().rowid);
        rememberPosition(last, rows.last().rowid);
    } else {
        // Rows went missing under the view (deleted by another instance): what is known of
        // positions no longer holds.
        forgetPositions();
    }
    return {rows, {}};
}

TableStatus WeighingsTable::holdView() {
    const Action what = Action::HoldView;
    if (!m_open)
        return {notOpen(what)};
    if (m_holding)
        return {};
    // SQLite takes the state of the file at the first read after BEGIN, so the view is read at
    // once, inside the transaction.
    if (const QString reason = execute(QStringLiteral("BEGIN")); !reason.isEmpty())
        return {failure(what, reason)};
    m_holding = true;
    refresh();
    if (const TableStatus read = readView(); !read.ok()) {
        releaseView();
        return read;
    }
    return {};
}

void WeighingsTable::releaseView() {
    if (!m_holding)
        return;
    m_holding = false;
    execute(QStringLiteral("COMMIT"));
    refresh();
}

TableResult<QList<ComponentTotal>> WeighingsTable::totalsByComponent(QDate from, QDate to) {
    const Action what = Action::SumByComponent;
    if (!m_open)
        return failed<QList<ComponentTotal>>(notOpen(what));
    // The range is a range of the filter index's first column: SQLite reads only that stretch of
    // the index and groups it, whatever the size of the table.
    const QString where = QStringLiteral(" FROM weights_data WHERE CompDateTime >= ? AND "
                                         "CompDateTime <= ? GROUP BY Component ORDER BY Component");
    const QVariantList values{weighingDateText(from), weighingDateText(to)};
    QList<ComponentTotal> totals;
    auto readTotals = [&](bool fixedPoint) {
        return [&totals, fixedPoint](QSqlQuery& query) {
            while (query.next()) {
                ComponentTotal total;
                total.component = query.value(0).toInt();
                total.count = query.value(1).toLongLong();
                const QVariant largest = query.value(3);
                total.sum.fits =
                    fixedPoint && (largest.isNull() || largest.toDouble() < FixedPointLimit);
                total.sum.tenThousandths = total.sum.fits ? query.value(2).toLongLong() : 0;
                total.sum.total = query.value(4).toDouble();
                totals.append(total);
            }
        };
    };
    QString reason = execute(QStringLiteral("SELECT Component, count(*), "
                                            "SUM(CAST(ROUND(Weight * 10000) AS INTEGER)), "
                                            "MAX(ABS(Weight)), TOTAL(Weight)") +
                                 where,
                             values, readTotals(true));
    if (reason.contains(QStringLiteral("integer overflow"), Qt::CaseInsensitive)) {
        // Beyond the fixed point the sums are only shown, so floating ones will do.
        totals.clear();
        reason =
            execute(QStringLiteral("SELECT Component, count(*), NULL, NULL, TOTAL(Weight)") + where,
                    values, readTotals(false));
    }
    if (!reason.isEmpty())
        return failed<QList<ComponentTotal>>(failure(what, reason));
    return {totals, {}};
}

TableResult<QList<BinTotal>> WeighingsTable::totalsByBin(QDate from, QDate to, bool byHour) {
    const Action what = Action::SumByComponent;
    if (!m_open)
        return failed<QList<BinTotal>>(notOpen(what));
    // The same stretch of the filter index as the totals by component, with the same fixed-point
    // sums: added up, the bins give the totals by component exactly. Grouped in the index's own
    // order (date, component), so SQLite needs no sort for days; the hour, last, only splits a
    // day's groups.
    const QString hourOf =
        byHour ? QStringLiteral("substr(DateTime, 12, 2)") : QStringLiteral("NULL");
    const QString groups = byHour ? QStringLiteral("CompDateTime, Component, 2")
                                  : QStringLiteral("CompDateTime, Component");
    const auto sql = [&hourOf, &groups](bool fixedPoint) {
        return QStringLiteral("SELECT CompDateTime, %1, Component, count(*), %2, TOTAL(Weight) "
                              "FROM weights_data WHERE CompDateTime >= ? AND CompDateTime <= ? "
                              "GROUP BY %3")
            .arg(hourOf,
                 fixedPoint ? QStringLiteral("SUM(CAST(ROUND(Weight * 10000) AS INTEGER)), "
                                             "MAX(ABS(Weight))")
                            : QStringLiteral("NULL, NULL"),
                 groups);
    };
    const QVariantList values{weighingDateText(from), weighingDateText(to)};
    QList<BinTotal> totals;
    auto readTotals = [&totals, byHour](bool fixedPoint) {
        return [&totals, byHour, fixedPoint](QSqlQuery& query) {
            while (query.next()) {
                BinTotal total;
                total.day = QDate::fromString(query.value(0).toString().left(10),
                                              QStringLiteral("yyyy-MM-dd"));
                bool readable = false;
                const int hour = query.value(1).toInt(&readable);
                total.hour = !byHour ? -1 : readable && hour >= 0 && hour < 24 ? hour : 0;
                total.component = query.value(2).toInt();
                total.count = query.value(3).toLongLong();
                const QVariant largest = query.value(5);
                total.sum.fits =
                    fixedPoint && (largest.isNull() || largest.toDouble() < FixedPointLimit);
                total.sum.tenThousandths = total.sum.fits ? query.value(4).toLongLong() : 0;
                total.sum.total = query.value(6).toDouble();
                totals.append(total);
            }
        };
    };
    QString reason = execute(sql(true), values, readTotals(true));
    if (reason.contains(QStringLiteral("integer overflow"), Qt::CaseInsensitive)) {
        totals.clear();
        reason = execute(sql(false), values, readTotals(false));
    }
    if (!reason.isEmpty())
        return failed<QList<BinTotal>>(failure(what, reason));
    return {totals, {}};
}

TableResult<bool>
WeighingsTable::readRange(const WeighingsRange& range,
                          const std::function<bool(qint64 rows)>& counted,
                          const std::function<bool(const StoredWeighingText& row)>& each) {
    const Action what = Action::ReadRange;
    if (!m_open)
        return failed<bool>(notOpen(what));
    QString where =
        QStringLiteral(" FROM weights_data WHERE CompDateTime >= ? AND CompDateTime <= ?");
    QVariantList values{weighingDateText(range.from), weighingDateText(range.to)};
    if (range.component != 0) {
        where += QStringLiteral(" AND Component = ?");
        values << range.component;
    }
    // The count and the rows are read in one transaction, so they agree.
    if (const QString reason = execute(QStringLiteral("BEGIN")); !reason.isEmpty())
        return failed<bool>(failure(what, reason));
    bool complete = true;
    qint64 rows = 0;
    QString reason =
        execute(QStringLiteral("SELECT count(*)") + where, values, [&](QSqlQuery& query) {
            if (query.next())
                rows = query.value(0).toLongLong();
        });
    if (reason.isEmpty() && counted && !counted(rows))
        complete = false;
    if (reason.isEmpty() && complete) {
        reason = execute(QStringLiteral("SELECT DateTime, Weight, Component, ID") + where +
                             QStringLiteral(" ORDER BY rowid"),
                         values, [&](QSqlQuery& query) {
                             StoredWeighingText row;
                             while (query.next()) {
                                 row.DateTime = query.value(0).toString();
                                 const QVariant weight = query.value(1);
                                 row.Weight = weight.isNull()
                                                  ? std::numeric_limits<double>::quiet_NaN()
                                                  : weight.toDouble();
                                 row.Component = query.value(2).toLongLong();
                                 row.ID = query.value(3).toLongLong();
                                 if (!each(row)) {
                                     complete = false;
                                     return;
                                 }
                             }
                         });
    }
    execute(QStringLiteral("COMMIT"));
    if (!reason.isEmpty())
        return failed<bool>(failure(what, reason));
    return {complete, {}};
}

TableResult<qint64> WeighingsTable::totalRowCount() {
    const Action what = Action::Count;
    if (!m_open)
        return failed<qint64>(notOpen(what));
    qint64 count = 0;
    if (const QString reason = readKeptRowCount(count); !reason.isEmpty())
        return failed<qint64>(failure(what, reason));
    return {count, {}};
}

QString WeighingsTable::readKeptRowCount(qint64& count) {
    std::optional<qint64> kept;
    if (m_keepsRowCount) {
        const QString reason =
            execute(QStringLiteral("SELECT row_count FROM kdm_row_count WHERE id = 1"), {},
                    [&](QSqlQuery& query) {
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
    return execute(QStringLiteral("SELECT count(*) FROM weights_data"), {}, [&](QSqlQuery& query) {
        if (query.next())
            count = query.value(0).toLongLong();
    });
}

TableResult<std::optional<LastWeighing>> WeighingsTable::lastRow() {
    const Action what = Action::ReadLast;
    if (!m_open)
        return failed<std::optional<LastWeighing>>(notOpen(what));
    std::optional<LastWeighing> last;
    const QString reason = execute(
        QStringLiteral("SELECT rowid, ID, Weight FROM weights_data ORDER BY rowid DESC LIMIT 1"),
        {}, [&](QSqlQuery& query) {
            if (!query.next())
                return;
            const QVariant weight = query.value(2);
            last = LastWeighing{
                query.value(0).toLongLong(), static_cast<qint32>(query.value(1).toLongLong()),
                weight.isNull() ? std::numeric_limits<double>::quiet_NaN() : weight.toDouble()};
        });
    if (!reason.isEmpty())
        return failed<std::optional<LastWeighing>>(failure(what, reason));
    return {last, {}};
}

TableResult<std::optional<quint32>> WeighingsTable::storedCounter() {
    const Action what = Action::ReadCounter;
    if (!m_open)
        return failed<std::optional<quint32>>(notOpen(what));
    // The state table may have been made by another instance since this one opened the file.
    bool hasState = false;
    QString reason = execute(
        QStringLiteral("SELECT count(*) FROM sqlite_master "
                       "WHERE type = 'table' AND name = 'kdm_state'"),
        {}, [&](QSqlQuery& query) { hasState = query.next() && query.value(0).toInt() > 0; });
    std::optional<qint64> value;
    bool isNumber = false;
    if (reason.isEmpty() && hasState) {
        reason = execute(QStringLiteral("SELECT stored_counter FROM kdm_state WHERE id = 1"), {},
                         [&](QSqlQuery& query) {
                             if (query.next())
                                 value = query.value(0).toLongLong(&isNumber);
                         });
    }
    if (!reason.isEmpty())
        return failed<std::optional<quint32>>(failure(what, reason));
    // A value no counter can have (the file was edited) counts as absent, so ID_old is used.
    if (!value || !isNumber || *value < 0 || *value > std::numeric_limits<quint32>::max())
        return {std::nullopt, {}};
    return {static_cast<quint32>(*value), {}};
}

TableResult<qint64> WeighingsTable::appendRow(const WeighingRow& row,
                                              std::optional<quint32> storedCounter) {
    const Action what = Action::Store;
    if (!m_open)
        return failed<qint64>(notOpen(what));
    qint64 rowid = 0;
    const QString reason = inWriteTransaction([&] {
        if (storedCounter && !m_hasStateTable) {
            if (const QString r = execute(CreateStateTable); !r.isEmpty())
                return r;
        }
        QString r = execute(QStringLiteral("INSERT INTO weights_data "
                                           "(DateTime, Weight, Component, ID, CompDateTime) "
                                           "VALUES (?, ?, ?, ?, ?)"),
                            {weighingDateTimeText(row.DateTime), row.Weight, row.Component, row.ID,
                             weighingDateText(row.CompDateTime)},
                            [&](QSqlQuery& query) { rowid = query.lastInsertId().toLongLong(); });
        if (r.isEmpty() && storedCounter)
            r = execute(WriteStoredCounter, {static_cast<qint64>(*storedCounter)});
        return r;
    });
    if (!reason.isEmpty())
        return failed<qint64>(failure(what, reason));
    if (storedCounter)
        m_hasStateTable = true;
    // The row lands past every row of the view: positions already known stay right.
    m_view.valid = false;
    return {rowid, {}};
}

TableResult<qint64> WeighingsTable::append(const WeighingRow& row) {
    return appendRow(row, std::nullopt);
}

TableResult<qint64> WeighingsTable::appendWeighing(const WeighingRow& row,
                                                   quint32 newStoredCounter) {
    return appendRow(row, newStoredCounter);
}

TableStatus WeighingsTable::setStoredCounter(quint32 counter) {
    const Action what = Action::StoreCounter;
    if (!m_open)
        return notOpen(what);
    const QString reason = inWriteTransaction([&] {
        const QString r = execute(CreateStateTable);
        return r.isEmpty() ? execute(WriteStoredCounter, {static_cast<qint64>(counter)}) : r;
    });
    if (!reason.isEmpty())
        return failure(what, reason);
    m_hasStateTable = true;
    return {};
}

TableResult<bool> WeighingsTable::updateLastWeight(double weight) {
    const Action what = Action::Correct;
    if (!m_open)
        return failed<bool>(notOpen(what));
    // One statement is one transaction: the last row is found and changed under one lock.
    bool changed = false;
    const QString reason =
        execute(QStringLiteral("UPDATE weights_data SET Weight = ? "
                               "WHERE rowid = (SELECT max(rowid) FROM weights_data)"),
                {weight}, [&](QSqlQuery& query) { changed = query.numRowsAffected() > 0; });
    if (!reason.isEmpty())
        return failed<bool>(failure(what, reason));
    return {changed, {}};
}

TableResult<int> WeighingsTable::deleteRows(const QList<qint64>& rowids) {
    const Action what = Action::Delete;
    if (!m_open)
        return failed<int>(notOpen(what));
    if (rowids.isEmpty())
        return {0, {}};
    int deleted = 0;
    const QString reason = inWriteTransaction([&] {
        for (const qint64 rowid : rowids) {
            const QString r =
                execute(QStringLiteral("DELETE FROM weights_data WHERE rowid = ?"), {rowid},
                        [&](QSqlQuery& query) { deleted += query.numRowsAffected(); });
            if (!r.isEmpty())
                return r;
        }
        return QString();
    });
    if (!reason.isEmpty())
        return failed<int>(failure(what, reason));
    refresh();
    return {deleted, {}};
}
