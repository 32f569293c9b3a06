#pragma once

#include "weighings/hmacsha256.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The key of the seals: 32 random bytes in a file only the account that writes the table may read
// (platform/privatefile.h). Made once, at the first start of a table that has no seals yet; never
// made again for a sealed table, whose key, when missing, leaves its records unsealed until it is
// back (so deleting the key cannot make way for a new one).
class SealKey {
public:
    enum class State {
        Missing,    // no key file
        Unreadable, // there, but not readable by this account
        Invalid,    // not a key of this program (wrong size or header)
        Foreign,    // a key, but not the one the table is sealed with
        Ready,
    };

    SealKey() = default;

    // The key in `path`.
    static SealKey load(const QString& path);
    // A new key in `path`, which must not exist yet. Not ready (problem() says why) when it could
    // not be made.
    static SealKey create(const QString& path);
    // A key from its bytes (tests, the verifier of a copy).
    static SealKey fromBytes(const QByteArray& bytes);

    // Where a line keeps its key: "kdm-seal.key" in the data folder, the folder of "db/" that
    // holds the table (beside the table when its folder is not named "db").
    static QString pathForTable(const QString& tableFile);
    // The anchor of the trail's end kept beside the key ("kdm-seal.anchor").
    static QString anchorPathForTable(const QString& tableFile);

    // This key marked as not the one a table is sealed with (its id differs): not ready.
    SealKey foreign() const;

    State state() const { return m_state; }
    bool isReady() const { return m_state == State::Ready; }
    // Why the key is not ready, in English for the log; empty when it is.
    QString problem() const { return m_problem; }
    // The same for the trail and the operator (Russian): "ключ печатей отсутствует", ...
    QString operatorProblem() const;
    QString path() const { return m_path; }

    // HMAC-SHA-256 of `message` under the key; empty when the key is not ready.
    QByteArray seal(QByteArrayView message) const;
    // The key's id (16 hexadecimal digits): the tables sealed with it keep it, so a wrong key is
    // told apart from changed records.
    QString id() const;

private:
    State m_state = State::Missing;
    QString m_problem = QStringLiteral("no seal key");
    QString m_path;
    QByteArray m_key;
    HmacSha256 m_mac; // of m_key
};
