/*
 * Reads, checks and rewrites the users file and verifies passwords against it. Each line is split
 * on ':' into name, scheme, iteration count, salt and key. load() fills the in-memory map that
 * verify() reads. setPassword() and remove() are static and edit the file line by line, keeping
 * comment and blank lines. Passwords are never stored, only their PBKDF2-HMAC-SHA-256 keys.
 */
#include "web/webusers.h"

#include <QFile>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const QByteArray Scheme = "pbkdf2-sha256";
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;

struct Parsed {
    QString name;
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
    bool ok = false;
};

Parsed parse(const QByteArray& line) {
    Parsed parsed;
    const QList<QByteArray> f = line.trimmed().split(':');
    // Five fields exactly; a name with a colon would yield more, which is why nameProblem()
    // refuses colons.
    if (f.size() != 5 || f[1] != Scheme)
        return parsed;
    parsed.name = QString::fromUtf8(f[0]);
    parsed.iterations = f[2].toInt();
    parsed.salt = QByteArray::fromBase64(f[3]);
    parsed.key = QByteArray::fromBase64(f[4]);
    // A non-number gives toInt() zero, which fails the iteration bounds. A salt shorter than 16
    // bytes or a key other than 32 bytes also makes the line not ok.
    parsed.ok = !parsed.name.isEmpty() && parsed.iterations >= 1000 &&
                parsed.iterations <= 100000000 && parsed.salt.size() >= SaltBytes &&
                parsed.key.size() == KeyBytes;
    return parsed;
}

bool isComment(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    return t.isEmpty() || t.startsWith('#');
}

QList<QByteArray> readLines(const QString& fileName, QString& error) {
    QFile file(fileName);
    // A missing file is no error: load() then yields no users, and setPassword() writes a new
    // file.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
        return {};
    }
    // A users file holds a few lines; anything much larger is not one.
    if (file.size() > 1024 * 1024) {
        error = QStringLiteral("%1 is too large to be a users file").arg(fileName);
        return {};
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    // A final newline leaves an empty last piece after the split; dropping it keeps rewrites from
    // adding a blank line each time.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString writeLines(const QString& fileName, const QList<QByteArray>& lines) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
    // Owner may read and write, group may only read, others get nothing.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    for (const QByteArray& line : lines)
        file.write(line + '\n');
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
    return {};
}

} // namespace

QString WebUsers::nameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("a user's name cannot be empty");
    if (name.size() > MaxNameLength)
        return QStringLiteral("a user's name has at most %1 characters").arg(MaxNameLength);
    for (const QChar c : name) {
        // Spaces and control characters are refused as well as the colon that separates the
        // fields.
        if (c == u':' || c.isSpace() || !c.isPrint())
            return QStringLiteral("a user's name has no colon, space or control character");
    }
    return {};
}

QByteArray WebUsers::derive(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray secret = password.toUtf8();
    QByteArray key(KeyBytes, '\0');
    PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                      iterations, EVP_sha256(), KeyBytes,
                      reinterpret_cast<unsigned char*>(key.data()));
    return key;
}

QByteArray WebUsers::line(const QString& name, const QString& password, int iterations) {
    QByteArray salt(SaltBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), SaltBytes);
    // Standard base64 has no colon in its alphabet, so salt and key cannot break the field split.
    return name.toUtf8() + ':' + Scheme + ':' + QByteArray::number(iterations) + ':' +
           salt.toBase64() + ':' + derive(password, salt, iterations).toBase64();
}

QString WebUsers::load(const QString& fileName) {
    m_users.clear();
    QString error;
    const QList<QByteArray> lines = readLines(fileName, error);
    if (!error.isEmpty())
        return error;
    int number = 0;
    for (const QByteArray& text : lines) {
        ++number;
        if (isComment(text))
            continue;
        const Parsed parsed = parse(text);
        if (!parsed.ok)
            return QStringLiteral("%1, line %2: not a user's line").arg(fileName).arg(number);
        // With a name on two lines, the later line's entry replaces the earlier one.
        m_users.insert(parsed.name, {parsed.iterations, parsed.salt, parsed.key});
    }
    return {};
}

bool WebUsers::verify(const QString& name, const QString& password) const {
    // An overlong password is refused before any derivation, so no time is spent on it.
    if (password.size() > MaxPasswordLength)
        return false;
    const auto found = m_users.constFind(name);
    // An unknown name costs the same derivation, so that the time does not tell which names exist.
    static const QByteArray dummySalt(SaltBytes, 'k');
    // For an unknown name a fixed salt and the full iteration count stand in, so the slow
    // derivation runs all the same.
    const Entry entry = found == m_users.constEnd()
                            ? Entry{Iterations, dummySalt, QByteArray(KeyBytes, '\0')}
                            : *found;
    const QByteArray key = derive(password, entry.salt, entry.iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how
    // much of a key matched.
    const bool same = CRYPTO_memcmp(key.constData(), entry.key.constData(), KeyBytes) == 0;
    // The found check decides for an unknown name whatever the comparison gave.
    return found != m_users.constEnd() && same;
}

QString WebUsers::setPassword(const QString& fileName, const QString& name,
                              const QString& password) {
    if (const QString problem = nameProblem(name); !problem.isEmpty())
        return problem;
    if (password.isEmpty() || password.size() > MaxPasswordLength)
        return QStringLiteral("a password has from 1 to %1 characters").arg(MaxPasswordLength);
    QString error;
    QList<QByteArray> lines = readLines(fileName, error);
    if (!error.isEmpty())
        return error;
    // Derived once before the loop, since each derivation costs the full iteration count.
    const QByteArray entry = line(name, password);
    bool replaced = false;
    for (QByteArray& text : lines) {
        // A malformed line parses to an empty name, which nameProblem() never allows, so such
        // lines are kept untouched. Every line of the name is replaced, duplicates included.
        if (!isComment(text) && parse(text).name == name) {
            text = entry;
            replaced = true;
        }
    }
    if (!replaced)
        lines << entry;
    return writeLines(fileName, lines);
}

QString WebUsers::remove(const QString& fileName, const QString& name) {
    QString error;
    QList<QByteArray> lines = readLines(fileName, error);
    if (!error.isEmpty())
        return error;
    const qsizetype before = lines.size();
    lines.removeIf(
        [&](const QByteArray& text) { return !isComment(text) && parse(text).name == name; });
    // An unchanged count means no line named the user, and the file is left unwritten.
    if (lines.size() == before)
        return QStringLiteral("%1 has no user %2").arg(fileName, name);
    return writeLines(fileName, lines);
}
