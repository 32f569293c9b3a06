#include "platform/privatefile.h"

#include "platform/windowserror.h"

#include <QDir>
#include <QFile>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString ownSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray user(qsizetype(size), Qt::Uninitialized);
    QString result;
    wchar_t* text = nullptr;
    if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        result = QString::fromWCharArray(text);
        LocalFree(text);
    }
    CloseHandle(token);
    return result;
}

// Full control for this account, the system and the Administrators; nothing inherited from the
// folder (P), so the interactive users' read right on the line's folder does not reach the file.
QString privateSecurity() {
    QString sddl = QStringLiteral("D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    if (const QString own = ownSid(); !own.isEmpty())
        sddl += QStringLiteral("(A;;FA;;;%1)").arg(own);
    return sddl;
}

bool writePrivate(const QString& path, DWORD disposition, const QByteArray& contents,
                  QString& error) {
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            wide(privateSecurity()), SDDL_REVISION_1, &security, nullptr)) {
        error = QStringLiteral("cannot make the rights of %1: %2")
                    .arg(path, windowsErrorText(GetLastError()));
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security, FALSE};
    const HANDLE file = CreateFileW(wide(QDir::toNativeSeparators(path)), GENERIC_WRITE, 0,
                                    &attributes, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(security);
    if (file == INVALID_HANDLE_VALUE) {
        error = QStringLiteral("cannot create %1: %2").arg(path, windowsErrorText(GetLastError()));
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, contents.constData(), DWORD(contents.size()), &written, nullptr) &&
        written == DWORD(contents.size()) && FlushFileBuffers(file);
    const DWORD failure = GetLastError();
    CloseHandle(file);
    if (!ok) {
        error = QStringLiteral("cannot write %1: %2").arg(path, windowsErrorText(failure));
        DeleteFileW(wide(QDir::toNativeSeparators(path)));
    }
    return ok;
}

} // namespace

bool createPrivateFile(const QString& path, const QByteArray& contents, QString& error) {
    return writePrivate(path, CREATE_NEW, contents, error);
}

bool replacePrivateFile(const QString& path, const QByteArray& contents, QString& error) {
    const QString temporary = path + QStringLiteral(".new");
    if (!writePrivate(temporary, CREATE_ALWAYS, contents, error))
        return false;
    if (!MoveFileExW(wide(QDir::toNativeSeparators(temporary)),
                     wide(QDir::toNativeSeparators(path)),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = QStringLiteral("cannot replace %1: %2").arg(path, windowsErrorText(GetLastError()));
        DeleteFileW(wide(QDir::toNativeSeparators(temporary)));
        return false;
    }
    return true;
}

QString privateFileProblem(const QString& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    const DWORD status = GetNamedSecurityInfoW(wide(QDir::toNativeSeparators(path)), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                               nullptr, &security);
    if (status != ERROR_SUCCESS)
        return QStringLiteral("cannot read the rights of %1: %2")
            .arg(path, windowsErrorText(status));
    // Everyone, the users, the authenticated and the interactive users: a grant of reading to any
    // of them makes the file no secret.
    QString problem;
    if (!dacl) {
        problem = QStringLiteral("%1 has no access list: everyone may read it").arg(path);
    } else {
        const QStringList broad{QStringLiteral("S-1-1-0"), QStringLiteral("S-1-5-32-545"),
                                QStringLiteral("S-1-5-11"), QStringLiteral("S-1-5-4")};
        for (DWORD i = 0; i < dacl->AceCount && problem.isEmpty(); ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace))
                continue;
            const auto* header = static_cast<ACE_HEADER*>(ace);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            wchar_t* text = nullptr;
            if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) ||
                !ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text))
                continue;
            if (broad.contains(QString::fromWCharArray(text)))
                problem =
                    QStringLiteral("%1 is readable by %2").arg(path, QString::fromWCharArray(text));
            LocalFree(text);
        }
    }
    LocalFree(security);
    return problem;
}
