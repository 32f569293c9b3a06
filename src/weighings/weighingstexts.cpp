#include "weighings/weighingstexts.h"

#include "base/filefailure.h"
#include "weighings/weighingsfile.h"

#include <QDir>

namespace {

struct ActionText {
    const char* log;
    const char* operatorText;
};

ActionText actionText(TableAction action) {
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
        {"cannot write the audit trail", "не удалось сделать запись в журнале изменений"},
        {"cannot read the audit trail", "не удалось прочитать журнал изменений"},
    };
    return texts[int(action)];
}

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

} // namespace

TableStatus tableFailure(const QString& filePath, TableAction action, const QString& reason,
                         const QString& operatorReason) {
    const ActionText text = actionText(action);
    const QString file = QDir::toNativeSeparators(filePath);
    return {
        QStringLiteral("Weighings table \"%1\": %2: %3").arg(file, QLatin1String(text.log), reason),
        QStringLiteral("Таблица отвесов «%1»: %2: %3.")
            .arg(file, QString::fromUtf8(text.operatorText), operatorReason)};
}

QString sqliteOperatorReason(int sqliteCode) {
    switch (sqliteCode & 0xFF) { // the extended codes keep the primary one in the low byte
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

QString tableNotOpenText() {
    return QStringLiteral("таблица не открыта");
}

QString sqliteDriverMissingText() {
    return QStringLiteral("в системе не установлен драйвер SQLite для Qt");
}

QString noWeighingsTableText() {
    return QStringLiteral("в файле нет таблицы отвесов weights_data");
}

QString foreignColumnsText() {
    return QStringLiteral("столбцы таблицы weights_data не те, что нужны программе");
}

TableStatus tableFileGone(const QString& filePath) {
    const QString file = QDir::toNativeSeparators(filePath);
    return {QStringLiteral("Weighings table \"%1\": the file is gone").arg(file),
            QStringLiteral("Таблица отвесов «%1»: файл не найден.").arg(file)};
}

QString tableOpenFailureText(const QString& filePath, OpenFault fault) {
    QString reason;
    switch (fault) {
    case OpenFault::DriverMissing:
        reason = sqliteDriverMissingText();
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
        reason = noWeighingsTableText() + QStringLiteral(", он принадлежит другой программе");
        break;
    case OpenFault::ForeignColumns:
        reason = foreignColumnsText();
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
