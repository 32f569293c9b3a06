#pragma once

#include <QFileDevice>
#include <QString>

#include <optional>

// The program's entry among those the system starts together with itself. On Windows: the string
// value "KDM" under HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run, the
// program's path in quotes. Elsewhere: the desktop entry "KDM.desktop" in the system-wide
// autostart folder, which starts the program in its own folder (so log.txt lands beside it).
// Every step is checked; what failed is returned for the operator's text, never passed over.
class SystemAutorun {
public:
    // The environment variable that moves the autostart folder (tests use a temporary one).
    static constexpr const char* FolderVariable = "KDM_AUTOSTART_DIR";

    // The step that failed, where, and what the system said.
    struct Failure {
        enum class Step {
            WriteRunValue, // Windows; the place is the Run key
            RemoveRunValue,
            CreateFolder, // elsewhere; the place is the autostart folder
            WriteEntry,   // the place is the desktop entry file
            RemoveEntry,
        };
        Step step = Step::WriteEntry;
        QString place;
        QFileDevice::FileError error = QFileDevice::UnspecifiedError;
        QString systemMessage;
    };

    // programFile: the executable's absolute path; comment: what the desktop entry says the
    // program is.
    SystemAutorun(QString programFile, QString comment);

    // Registers the program (on) or removes it (off; removing what is not there is no failure).
    std::optional<Failure> apply(bool on) const;
    // What is registered now.
    bool isRegistered() const;

    // $KDM_AUTOSTART_DIR when set, else /etc/xdg/autostart (used off Windows only).
    static QString autostartFolder();
    // The desktop entry file in the autostart folder.
    static QString entryFile();
    // The desktop entry starting `programFile`: Exec= the path quoted and escaped as desktop
    // entries want it, Path= its folder.
    static QString desktopEntryText(const QString& programFile, const QString& comment);

private:
    QString m_programFile;
    QString m_comment;
};
