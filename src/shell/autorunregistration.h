#pragma once

#include <QString>

// Whether the program starts together with the system. On Windows: the string value "KDM" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run, the program's path in quotes.
// Elsewhere: the desktop entry "KDM.desktop" in the system-wide autostart folder, which starts the
// program in its own folder (so log.txt lands beside it). Every step is checked: a failure is
// returned as the operator's text, never passed over.
class AutorunRegistration {
public:
    // The environment variable that moves the autostart folder (tests use a temporary one).
    static constexpr const char* FolderVariable = "KDM_AUTOSTART_DIR";

    // programFile: the executable's absolute path.
    explicit AutorunRegistration(QString programFile);

    // Registers the program (on) or removes it (off; removing what is not there is no error).
    // Empty on success, else why not, in Russian.
    QString apply(bool on) const;
    // What is registered now.
    bool isRegistered() const;

    // Off Windows: $KDM_AUTOSTART_DIR when set, else /etc/xdg/autostart.
    static QString autostartFolder();
    // The desktop entry file in the autostart folder.
    static QString entryFile();
    // The desktop entry starting `programFile`: Exec= the path quoted and escaped as desktop
    // entries want it, Path= its folder.
    static QString desktopEntryText(const QString& programFile);

private:
    QString m_programFile;
};
