#include "platform/accounts.h"

#include <QSysInfo>

#include <windows.h>

#include <lm.h>
#include <sddl.h>

namespace {

// The well-known SIDs of the Administrators group and of the system account.
const QString AdministratorsSid = QStringLiteral("S-1-5-32-544");
const QString SystemSid = QStringLiteral("S-1-5-18");

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return {};
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// "DOMAIN\name" of a SID; empty when it names no account the system knows now.
QString accountNameOf(const QString& sid, bool withDomain = true) {
    PSID binary = nullptr;
    if (!ConvertStringSidToSidW(wide(sid), &binary))
        return {};
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    QString result;
    if (LookupAccountSidW(nullptr, binary, name, &nameSize, domain, &domainSize, &use)) {
        const QString account = QString::fromWCharArray(name, int(nameSize));
        const QString domainName = QString::fromWCharArray(domain, int(domainSize));
        result = withDomain && !domainName.isEmpty() ? domainName + u'\\' + account : account;
    }
    LocalFree(binary);
    return result;
}

// The local groups the account belongs to now, directly or through a domain group; empty (and
// `ok` false) when the system cannot say.
QStringList localGroupsOf(const QString& account, bool& ok) {
    LOCALGROUP_USERS_INFO_0* groups = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    const NET_API_STATUS status = NetUserGetLocalGroups(
        nullptr, wide(account), 0, LG_INCLUDE_INDIRECT, reinterpret_cast<LPBYTE*>(&groups),
        MAX_PREFERRED_LENGTH, &read, &total);
    QStringList names;
    ok = status == NERR_Success;
    if (ok) {
        for (DWORD i = 0; i < read; ++i)
            names << QString::fromWCharArray(groups[i].lgrui0_name);
    }
    if (groups)
        NetApiBufferFree(groups);
    return names;
}

SystemAccount accountOfToken(const QString& userSid, const QStringList& groupSids,
                             const QString& ownSid) {
    SystemAccount account;
    account.id = userSid;
    account.isProcessAccount = !ownSid.isEmpty() && userSid == ownSid;
    account.superuser = userSid == SystemSid || groupSids.contains(AdministratorsSid);
    account.name = accountNameOf(userSid);
    if (!account.known())
        return account;
    bool ok = false;
    account.groups = localGroupsOf(account.name, ok);
    if (!ok) {
        // A domain account while its domain cannot be asked: the groups of its logon.
        for (const QString& sid : groupSids) {
            if (const QString name = accountNameOf(sid, false); !name.isEmpty())
                account.groups << name;
        }
    }
    // Membership of Administrators now, in whatever language the system names the group.
    const QString administrators = accountNameOf(AdministratorsSid, false);
    if (!administrators.isEmpty() && account.groups.contains(administrators, Qt::CaseInsensitive))
        account.superuser = true;
    return account;
}

struct TokenIdentity {
    QString userSid;
    QStringList groupSids;
};

TokenIdentity identityOfToken(HANDLE token) {
    TokenIdentity identity;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray user(qsizetype(size), Qt::Uninitialized);
    if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size))
        identity.userSid = sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    QByteArray groups(qsizetype(size), Qt::Uninitialized);
    if (size && GetTokenInformation(token, TokenGroups, groups.data(), size, &size)) {
        const auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
        for (DWORD i = 0; i < list->GroupCount; ++i)
            identity.groupSids << sidText(list->Groups[i].Sid);
    }
    return identity;
}

TokenIdentity ownIdentity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    TokenIdentity identity = identityOfToken(token);
    CloseHandle(token);
    return identity;
}

} // namespace

SystemAccount processAccount() {
    const TokenIdentity own = ownIdentity();
    return accountOfToken(own.userSid, own.groupSids, own.userSid);
}

SystemAccount accountOf(const PeerCredentials& peer) {
    if (peer.userSid.isEmpty())
        return {};
    return accountOfToken(peer.userSid, peer.groupSids, ownIdentity().userSid);
}

QString peerPlace(const PeerCredentials& peer) {
    QString text = QStringLiteral("pid %1").arg(peer.pid);
    if (peer.sessionId >= 0)
        text += QStringLiteral(", сеанс %1").arg(peer.sessionId);
    return text;
}

QString hostName() {
    return QSysInfo::machineHostName();
}
