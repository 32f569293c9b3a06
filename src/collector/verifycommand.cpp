#include "collector/verifycommand.h"

#include "shell/programpaths.h"
#include "weighings/auditverifier.h"

#include <QDir>

#include <cstdio>

int runVerifyCommand(const QString& dataFolder, const QString& programFile) {
    const ProgramPaths paths = dataFolderPaths(programFile, dataFolder);
    std::printf("Проверка записей: %s\n", qUtf8Printable(QDir::toNativeSeparators(paths.dbFile)));
    std::fflush(stdout);
    AuditVerifier verifier(paths.dbFile);
    const AuditVerifier::Report report = verifier.run();
    for (const QString& line : report.lines())
        std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
    return report.exitCode();
}
