#pragma once

#include "weighings/periodreader.h"
#include "weighings/weighingsfile.h"
#include "weighings/weighingsview.h"
#include "weighings/weighingswriter.h"

#include <QString>

// The weighings table on one connection, as the program's own window and its store use it: the
// file, its view, its period queries and its writes, each handed out to whoever needs that part.
// Readers on other threads take a WeighingsFile of their own and the part they read with.
class WeighingsTable {
public:
    // filePath: the table file, <program folder>/db/weights_data.DB.
    explicit WeighingsTable(QString filePath)
        : m_file(std::move(filePath))
        , m_view(m_file)
        , m_periods(m_file)
        , m_writer(m_file) {}

    WeighingsFile& file() { return m_file; }
    const WeighingsFile& file() const { return m_file; }
    WeighingsView& view() { return m_view; }
    const WeighingsView& view() const { return m_view; }
    PeriodReader& periods() { return m_periods; }
    WeighingsWriter& writer() { return m_writer; }

private:
    WeighingsFile m_file; // first: the parts work on its connection
    WeighingsView m_view;
    PeriodReader m_periods;
    WeighingsWriter m_writer;
};
