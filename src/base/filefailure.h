#pragma once

#include <QFileDevice>
#include <QString>

// Why a file operation failed, told to the operator in Russian. The system's own message is
// English (or in the system's language) and often says little ("Unknown error"); what the file
// system shows right after the failure says more: a file where a folder should be, a folder where
// the file should be, a read-only or full volume, a folder the program may not write to.
namespace FileFailure {

enum class Operation {
    WriteFile,    // make or replace a file (its folder must exist)
    CreateFolder, // make a folder and the folders above it that are missing
    RemoveFile,
    ReadFile,
};

enum class Reason {
    FileInTheWay,   // a file stands where a folder of the path should be
    FolderInTheWay, // a folder stands where the file should be
    FolderMissing,  // the file's folder is not there
    NotForFiles,    // the place is no storage at all (a system's view such as /proc)
    ReadOnlyVolume, // the file system is mounted read-only
    DiskFull,
    NoPermission,     // to write
    NoReadPermission, // to read
    Unknown,          // none of these: the system's message is all there is
};

// What the file system shows after a failed operation.
struct Facts {
    QString blockingFile;        // a file that stands where a folder is needed; empty if none
    bool targetIsFolder = false; // the file to write or remove is a folder
    QString missingFolder;       // the file's folder, when it is not there; empty if it is
    bool notForFiles = false;    // the volume holds no bytes at all: no room is no full disk there
    bool readOnlyVolume = false;
    bool volumeFull = false; // no room left, or the write said so
    bool writable = true;    // the folder (and an existing file) may be written by this user
    bool readable = true;    // the file to read may be read by this user
};

// The reason the facts point to, the most telling first: something in the way, a missing folder,
// a read-only volume, a full one, the rights.
Reason classify(const Facts& facts);

// Looks at the file system around `path` after `operation` failed with `error` (QFileDevice's;
// a failed write that reports ResourceError ran out of room).
Facts probe(const QString& path, Operation operation,
            QFileDevice::FileError error = QFileDevice::UnspecifiedError);

// The reason in Russian, lower case, to follow a colon: "нет прав на запись". Unknown gives the
// system's message.
QString reasonText(Reason reason, const Facts& facts, const QString& systemMessage);

// All of it: the Russian reason of a failed operation on `path`.
QString reasonFor(const QString& path, Operation operation, QFileDevice::FileError error,
                  const QString& systemMessage);
// The same for a failed QFile or QSaveFile, from its error and message.
QString reasonFor(const QFileDevice& file, const QString& path,
                  Operation operation = Operation::WriteFile);

} // namespace FileFailure
