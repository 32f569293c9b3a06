#pragma once

#include <QList>
#include <QString>

#include <utility>

struct ComponentChoiceEntry;

// Which components a period summary takes: all of them, or the numbers and ranges the operator
// typed as "1,3,5-7". Kept as sorted, merged ranges, so "1-100000" costs no more than "1".
class ComponentChoice {
public:
    // All components.
    ComponentChoice() = default;

    // Reads the operator's line: numbers and ranges "from-to" separated by commas or semicolons,
    // spaces anywhere between them; an empty line or "все" is all components. A bad entry gives its
    // reason in Russian in `error` and all components in `choice`.
    static ComponentChoiceEntry parse(const QString& text);

    bool isAll() const { return m_ranges.isEmpty(); }
    bool contains(qint64 component) const;
    // The choice written back in the same form, ranges merged: "1, 3, 5-7"; "все" for all.
    QString text() const;
    // The numbers chosen, as ascending, disjoint ranges (first, last); none for all.
    const QList<std::pair<qint64, qint64>>& ranges() const { return m_ranges; }

    friend bool operator==(const ComponentChoice&, const ComponentChoice&) = default;

private:
    QList<std::pair<qint64, qint64>> m_ranges; // ascending, disjoint, not touching
};

// What the operator's line gave: a choice, or why it cannot be one.
struct ComponentChoiceEntry {
    ComponentChoice choice;
    QString error; // empty when the line was read
    bool ok() const { return error.isEmpty(); }
};
