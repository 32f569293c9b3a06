#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// kdm-web's own users: one per line of its users file, "name:pbkdf2-sha256:<iterations>:<salt>:
// <key>" (salt and key in base64), the key derived from the password by PBKDF2 with HMAC-SHA-256
// and a random salt of 16 bytes, slow on purpose (Iterations), so that a stolen file yields its
// passwords only at great cost. Lines starting with '#' and empty ones are kept as they are.
// `kdm-web --add-user NAME` and `--remove-user NAME` change the file; the server reads it.
class WebUsers {
public:
    static constexpr int Iterations = 600000;
    static constexpr int MaxNameLength = 64;
    static constexpr int MaxPasswordLength = 1024;

    // Reads `fileName`; empty on success, else why not (in English).
    QString load(const QString& fileName);
    bool isEmpty() const { return m_users.isEmpty(); }
    bool contains(const QString& name) const { return m_users.contains(name); }

    // Whether `password` is `name`'s. Takes as long for an unknown name as for a known one.
    bool verify(const QString& name, const QString& password) const;

    // Adds `name` with `password` or gives it that password; the file is written through a
    // temporary file and renamed, readable by its owner and group only. Empty on success.
    static QString setPassword(const QString& fileName, const QString& name,
                               const QString& password);
    // Removes `name`; empty on success, else why not (a name not there included).
    static QString remove(const QString& fileName, const QString& name);

    // What keeps `name` from being a user's name, in English; empty when it can be one.
    static QString nameProblem(const QString& name);
    // The line of a user with this password (a new salt each time).
    static QByteArray line(const QString& name, const QString& password,
                           int iterations = Iterations);

private:
    struct Entry {
        int iterations = 0;
        QByteArray salt;
        QByteArray key;
    };
    static QByteArray derive(const QString& password, const QByteArray& salt, int iterations);
    QMap<QString, Entry> m_users;
};
