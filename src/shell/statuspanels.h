#pragma once

#include "link/pollstate.h"

#include <QString>

#include <array>
#include <optional>

// The status bar's four panels, left to right.
enum class StatusPanel {
    Port = 0,        // the port and its speed, or that it is unavailable
    Link = 1,        // the link status, coloured by LinkState
    RecordCount = 2, // rows in the table / weighings the terminal counted
    Spare = 3,
};

namespace StatusPanels {

// The panels' widths as they were first laid out; the bar widens a panel whose texts need more
// in its font, never narrows one below these.
inline constexpr std::array<int, 4> Widths{130, 279, 137, 50};

// Tooltip of the panel under the mouse at x, for panels of the given widths; nullopt leaves the
// tooltip as it was (the spare panel at the right and beyond it). A notice shown in the link panel
// is added under the link panel's own tip, whole, since the panel may show only its beginning.
std::optional<QString> tooltipAt(int x, const std::array<int, 4>& widths = Widths,
                                 const QString& linkNotice = {});

// "<rows in the table>/<a weighing count of the terminal>", both in plain decimal.
QString recordCountText(qint64 rows, quint32 counter);
// The same, with "?" for rows that could not be counted: no count looks like a number.
QString recordCountText(std::optional<qint64> rows, quint32 counter);

// Colour of a notice shown in the link panel, 0xRRGGBB: red, as for a terminal that does not
// answer.
inline constexpr quint32 NoticeColour = 0xFF0000;

// Colour of the link status text as 0xRRGGBB: red while the terminal does not answer, maroon
// while collection is stopped; nullopt means the system's button-text colour.
std::optional<quint32> linkTextColour(LinkState linkState);

} // namespace StatusPanels
