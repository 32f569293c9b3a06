#pragma once

#include <QString>

#include <memory>

// A lock held by an open file, not by what the file says: an advisory lock the system keeps
// while this process holds the file open and drops the moment it closes it or dies (Linux flock,
// Windows LockFileEx). Whatever the file holds (nothing after a power cut, a pid of an old program
// version, a pid the system has handed out again) never counts. A file this user may not write
// (made by another user's process) is locked all the same through a read-only handle. The file
// itself is never removed: another process may hold it open this very moment, and removing it would
// let two processes lock two different files of one name.
class FileLock {
public:
    enum class Outcome {
        Taken,         // this object holds the lock now
        HeldElsewhere, // another open file holds it (another process, or another object here)
        Failed,        // the file cannot be made or opened: error() says why
    };

    explicit FileLock(const QString& fileName);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock at once or not at all; asking again while held keeps it.
    Outcome tryLock();
    void unlock();
    bool isHeld() const;
    // Why the last tryLock() failed: what was tried and the system's reason, in English for the
    // log ("cannot create /var/lib/kdm/line1/kdm-collector.lock: No space left on device").
    QString error() const { return m_error; }
    QString fileName() const { return m_fileName; }

    enum class Probe { Free, Held, Unknown };
    // Whether someone holds the lock on `fileName` now, tried without keeping it and without making
    // the file: Free when there is no such file; Unknown when it cannot be opened (no right).
    static Probe probe(const QString& fileName);

    // Who holds the lock on `fileName`, for the log ("pid 4711 (kdm)"); empty when the system
    // does not say (Windows) or nobody does.
    static QString holderText(const QString& fileName);

private:
    struct Handle;
    QString m_fileName;
    QString m_error;
    std::unique_ptr<Handle> m_handle;
};
