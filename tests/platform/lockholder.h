#pragma once

// A second process for the lock tests: the test program started again as
//   <test> --lock FILE [--hold]
// tries FileLock on FILE and prints "taken", "held" or "failed: <error>" on one line; with
// --hold it keeps what it took until its standard input ends (or it is killed).
#include "platform/filelock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace lockholder {

inline QString outcomeText(FileLock::Outcome outcome, const FileLock& lock) {
    switch (outcome) {
    case FileLock::Outcome::Taken:
        return QStringLiteral("taken");
    case FileLock::Outcome::HeldElsewhere:
        return QStringLiteral("held");
    case FileLock::Outcome::Failed:
        break;
    }
    return QStringLiteral("failed: ") + lock.error();
}

// The helper's whole life when the arguments ask for it; -1 otherwise (run the tests).
inline int runIfAsked(int argc, char* argv[]) {
    if (argc < 3 || std::strcmp(argv[1], "--lock") != 0)
        return -1;
    FileLock lock(QString::fromLocal8Bit(argv[2]));
    const FileLock::Outcome outcome = lock.tryLock();
    std::printf("%s\n", qUtf8Printable(outcomeText(outcome, lock)));
    std::fflush(stdout);
    if (argc > 3 && std::strcmp(argv[3], "--hold") == 0)
        while (std::fgetc(stdin) != EOF) {
        }
    return 0;
}

// Starts the helper on `file` (through `prefix`, a program that runs it as another user, say)
// and returns its first line.
inline QString start(QProcess& process, const QString& file, bool hold,
                     const QStringList& prefix = {}) {
    QStringList arguments = prefix;
    arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--lock") << file;
    if (hold)
        arguments << QStringLiteral("--hold");
    process.start(arguments.takeFirst(), arguments);
    if (!process.waitForStarted(10'000))
        return QStringLiteral("not started: ") + process.errorString();
    while (!process.canReadLine() && process.waitForReadyRead(10'000)) {
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace lockholder
