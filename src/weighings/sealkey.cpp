#include "weighings/sealkey.h"

#include "platform/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// The key file: a line naming what it is, then the 32 bytes in hexadecimal.
const QByteArray Header = QByteArrayLiteral("KDM seal key 1\n");
constexpr qsizetype KeyBytes = 32;
const QString KeyFileName = QStringLiteral("kdm-seal.key");
const QString AnchorFileName = QStringLiteral("kdm-seal.anchor");

QString dataFolderOf(const QString& tableFile) {
    const QFileInfo table(tableFile);
    QDir folder = table.absoluteDir();
    if (folder.dirName() == QLatin1String("db"))
        folder.cdUp();
    return folder.absolutePath();
}

} // namespace

QString SealKey::pathForTable(const QString& tableFile) {
    return QDir(dataFolderOf(tableFile)).filePath(KeyFileName);
}

QString SealKey::anchorPathForTable(const QString& tableFile) {
    return QDir(dataFolderOf(tableFile)).filePath(AnchorFileName);
}

SealKey SealKey::fromBytes(const QByteArray& bytes) {
    SealKey key;
    if (bytes.size() != KeyBytes) {
        key.m_state = State::Invalid;
        key.m_problem =
            QStringLiteral("a seal key is %1 bytes, not %2").arg(KeyBytes).arg(bytes.size());
        return key;
    }
    key.m_state = State::Ready;
    key.m_problem.clear();
    key.m_key = bytes;
    key.m_mac = HmacSha256(bytes);
    return key;
}

SealKey SealKey::load(const QString& path) {
    SealKey key;
    key.m_path = path;
    QFile file(path);
    if (!file.exists()) {
        key.m_problem =
            QStringLiteral("the seal key %1 is missing").arg(QDir::toNativeSeparators(path));
        return key;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        key.m_state = State::Unreadable;
        key.m_problem = QStringLiteral("the seal key %1 cannot be read: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString());
        return key;
    }
    const QByteArray text = file.read(Header.size() + 2 * KeyBytes + 2);
    const QByteArray hex = text.mid(Header.size()).trimmed();
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (!text.startsWith(Header) || hex.size() != 2 * KeyBytes || bytes.size() != KeyBytes) {
        key.m_state = State::Invalid;
        key.m_problem =
            QStringLiteral("%1 is no seal key of this program").arg(QDir::toNativeSeparators(path));
        return key;
    }
    SealKey loaded = fromBytes(bytes);
    loaded.m_path = path;
    return loaded;
}

SealKey SealKey::create(const QString& path) {
    QByteArray bytes(KeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    SealKey key;
    key.m_path = path;
    QString error;
    if (!createPrivateFile(path, Header + bytes.toHex() + '\n', error)) {
        key.m_state = State::Unreadable;
        key.m_problem = QStringLiteral("the seal key could not be made: ") + error;
        return key;
    }
    // What the file holds now is the key: another instance may have made it first.
    return load(path);
}

SealKey SealKey::foreign() const {
    SealKey key = *this;
    key.m_state = State::Foreign;
    key.m_key.clear();
    key.m_mac = {};
    key.m_problem = QStringLiteral("the seal key %1 is not the one this table is sealed with")
                        .arg(QDir::toNativeSeparators(m_path));
    return key;
}

QString SealKey::operatorProblem() const {
    switch (m_state) {
    case State::Missing:
        return QStringLiteral("ключ печатей отсутствует");
    case State::Unreadable:
        return QStringLiteral("ключ печатей не читается");
    case State::Invalid:
        return QStringLiteral("файл ключа печатей повреждён");
    case State::Foreign:
        return QStringLiteral("ключ печатей не от этой таблицы");
    case State::Ready:
        break;
    }
    return {};
}

QByteArray SealKey::seal(QByteArrayView message) const {
    if (!isReady())
        return {};
    return m_mac.mac(message);
}

QString SealKey::id() const {
    if (!isReady())
        return {};
    return QString::fromLatin1(seal(QByteArrayLiteral("KDM key id")).left(8).toHex());
}
