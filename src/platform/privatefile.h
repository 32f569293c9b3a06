#pragma once

#include <QByteArray>
#include <QString>

// Files only the account that writes them may read (the seal key, its anchor): Linux mode 0600;
// Windows an access list of that account, SYSTEM and the Administrators, not inherited from the
// folder.

// Makes `path` with `contents` when it does not exist yet (two processes making it at once: one
// wins, the other fails), private from the start. False with `error` (English, for the log).
bool createPrivateFile(const QString& path, const QByteArray& contents, QString& error);

// Replaces `path` with `contents` (written beside it, then renamed over it), private. False with
// `error`.
bool replacePrivateFile(const QString& path, const QByteArray& contents, QString& error);

// Whether `path` is readable by others than its owner (and the system's administrators): a key
// others may read is no secret. Empty when private, else what is wrong (English).
QString privateFileProblem(const QString& path);
