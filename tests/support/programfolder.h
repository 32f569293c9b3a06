#pragma once

// A portable program's folder in a temporary directory, laid out by the program's own rules
// (resolveProgramPaths for an executable "kdm" in it): kdm.ini and db/ beside the executable, the
// event log in the current directory, the guide in guide/. Tests that need another layout (an
// installed program) change the paths they take from it.

#include "shell/programpaths.h"

#include <QTemporaryDir>

class ProgramFolder {
public:
    ProgramFolder()
        : m_paths(resolveProgramPaths(m_dir.filePath(QStringLiteral("kdm")), QString())) {}

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    const ProgramPaths& paths() const { return m_paths; }
    QString iniFile() const { return m_paths.IniFileName; }

private:
    QTemporaryDir m_dir;
    ProgramPaths m_paths;
};
