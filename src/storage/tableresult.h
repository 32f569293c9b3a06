#pragma once

#include <QString>

// Outcome of an operation on a database table, the local weighings table's or the central
// database's. An empty error means success; otherwise error names what failed and the database's
// reason in English, for the log, and message says the same in Russian, for the operator.
struct TableStatus {
    QString error;
    QString message{};
    bool ok() const { return error.isEmpty(); }
};

template <typename T> struct TableResult {
    T value{};
    QString error;
    QString message{};
    bool ok() const { return error.isEmpty(); }
};

// A failure as the result of an operation that gives a value.
template <typename T> TableResult<T> failedResult(const TableStatus& status) {
    return {T{}, status.error, status.message};
}
