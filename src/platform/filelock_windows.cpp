#include "platform/filelock.h"

#include "platform/windowserror.h"

#include <QDir>

#include <windows.h>

struct FileLock::Handle {
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

// Every other process may open, lock and even rename the file while it is held here.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openFile(const QString& fileName, DWORD access, DWORD disposition) {
    const std::wstring name = QDir::toNativeSeparators(fileName).toStdWString();
    return CreateFileW(name.c_str(), access, ShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Another process holds the file or its first byte: the lock is not ours to take now. A program
// of an older version held the file without sharing it.
bool heldByOther(DWORD error) {
    return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION;
}

// The first byte stands for the whole lock; a lock may lie past the end of the (empty) file.
bool lockFirstByte(HANDLE file, DWORD flags) {
    OVERLAPPED at{};
    return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

void unlockFirstByte(HANDLE file) {
    OVERLAPPED at{};
    UnlockFileEx(file, 0, 1, 0, &at);
}

} // namespace

FileLock::FileLock(const QString& fileName)
    : m_fileName(fileName) {}

FileLock::~FileLock() = default;

FileLock::Outcome FileLock::tryLock() {
    if (m_handle)
        return Outcome::Taken;
    m_error.clear();
    auto handle = std::make_unique<Handle>();
    const std::wstring name = QDir::toNativeSeparators(m_fileName).toStdWString();
    const bool existed = GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
    // Made if missing; a file this user may not write (another user's) is locked read-only.
    handle->file = openFile(m_fileName, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    DWORD error = handle->file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (error == ERROR_ACCESS_DENIED) {
        handle->file = openFile(m_fileName, GENERIC_READ, OPEN_EXISTING);
        // No file to open read-only: what counts is that it could not be made.
        if (handle->file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
            error = GetLastError();
    }
    if (handle->file == INVALID_HANDLE_VALUE) {
        if (heldByOther(error))
            return Outcome::HeldElsewhere;
        m_error = QStringLiteral("cannot %1 %2: %3")
                      .arg(existed ? QStringLiteral("open") : QStringLiteral("create"),
                           QDir::toNativeSeparators(m_fileName), windowsErrorText(error));
        return Outcome::Failed;
    }
    if (!lockFirstByte(handle->file, LOCKFILE_EXCLUSIVE_LOCK)) {
        error = GetLastError();
        if (heldByOther(error))
            return Outcome::HeldElsewhere;
        m_error = QStringLiteral("cannot lock %1: %2")
                      .arg(QDir::toNativeSeparators(m_fileName), windowsErrorText(error));
        return Outcome::Failed;
    }
    m_handle = std::move(handle);
    return Outcome::Taken;
}

void FileLock::unlock() {
    // Closing the handle lets go of the lock.
    m_handle.reset();
}

bool FileLock::isHeld() const {
    return m_handle != nullptr;
}

FileLock::Probe FileLock::probe(const QString& fileName) {
    Handle handle;
    handle.file = openFile(fileName, GENERIC_READ, OPEN_EXISTING);
    if (handle.file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return Probe::Free;
        return heldByOther(error) ? Probe::Held : Probe::Unknown;
    }
    // Shared, and let go at once: a holder's exclusive lock refuses it.
    if (lockFirstByte(handle.file, 0)) {
        unlockFirstByte(handle.file);
        return Probe::Free;
    }
    return heldByOther(GetLastError()) ? Probe::Held : Probe::Unknown;
}

QString FileLock::holderText(const QString& fileName) {
    // The system has no table of who holds a byte range locked.
    Q_UNUSED(fileName)
    return {};
}
