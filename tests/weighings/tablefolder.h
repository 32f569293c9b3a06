#pragma once

#include "weighings/weighingstable.h"

#include <QString>
#include <QTemporaryDir>

// A temporary folder with a new, empty weighings table in db/weights_data.DB, as the program
// makes it at its first start.
class TableFolder {
public:
    TableFolder() {
        WeighingsTable table(file());
        m_ok = m_dir.isValid() && table.file().Open().ok();
    }

    bool isValid() const { return m_ok; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // The table file.
    QString file() const { return m_dir.filePath(QStringLiteral("db/weights_data.DB")); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};
