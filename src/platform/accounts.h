#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Who is on the other end of a local connection, as the system vouches for it: read from the
// connection itself (Linux: the socket's peer credentials; Windows: the pipe client's token), never
// from what the peer says of itself.
struct PeerCredentials {
    qint64 pid = -1;
    // Linux: the peer's user and group ids at connect time.
    qint64 uid = -1;
    qint64 gid = -1;
    // Windows: the token's user and groups (SDDL SID strings) and the peer's session.
    QString userSid;
    QStringList groupSids;
    qint64 sessionId = -1;
    bool valid() const { return uid >= 0 || !userSid.isEmpty(); }
};

// An account of the operating system with its groups as they are now.
struct SystemAccount {
    // "ivanov", "PLANT\ivanov"; empty when the system no longer knows the account (it was deleted).
    QString name;
    // How the system names it regardless: "uid 1000", "S-1-5-21-...".
    QString id;
    // The names of the account's groups now (Linux: the group database; Windows: its local groups).
    QStringList groups;
    // root (Linux); a member of Administrators or the system account (Windows).
    bool superuser = false;
    // The account this program runs as.
    bool isProcessAccount = false;

    bool known() const { return !name.isEmpty(); }
    // The name when known, else the id.
    QString displayName() const { return known() ? name : id; }
};

// The account this process runs as, with its groups now.
SystemAccount processAccount();

// The account behind `peer`, with its groups looked up now (a membership changed since the peer
// logged on counts at once); a name left empty when the system no longer knows the account.
SystemAccount accountOf(const PeerCredentials& peer);

// Where a peer runs, in a few words for the trail: "pid 4711, pts/2" (Linux: its controlling
// terminal when it has one), "pid 4711, сеанс 2" (Windows: its session).
QString peerPlace(const PeerCredentials& peer);

// This computer's name, for the trail's origins.
QString hostName();
