#include "base/softwareidentity.h"

#include "base/appinfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

QString SoftwareIdentity::text() const {
    return QStringLiteral("%1 %2, SHA-256 %3")
        .arg(program, version, sha256.isEmpty() ? QStringLiteral("(не прочитан)") : sha256);
}

QString SoftwareIdentity::aboutText() const {
    return QStringLiteral("%1 %2, SHA-256:\n%3")
        .arg(program, version, sha256.isEmpty() ? QStringLiteral("(не прочитан)") : sha256);
}

SoftwareIdentity SoftwareIdentity::of(const QString& executable, const QString& version) {
    SoftwareIdentity identity;
    const QFileInfo info(executable);
    identity.path = info.absoluteFilePath();
    identity.program = info.completeBaseName();
    identity.version = version;
    QFile file(executable);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
        identity.sha256 = QString::fromLatin1(hash.result().toHex());
    return identity;
}

const SoftwareIdentity& SoftwareIdentity::current() {
    // Once, thread-safe: the file as it was when the program first asked, which is at its start.
    static const SoftwareIdentity identity =
        of(QCoreApplication::applicationFilePath(), AppInfo::Version);
    return identity;
}
