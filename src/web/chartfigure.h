#pragma once

#include <QSize>
#include <QString>

class Chart;

// A chart of the program's own (the same code that draws it on screen and on paper) as a figure of
// a page: the picture, named by the chart's name for screen readers, and under it the chart's
// sentence for those who cannot see it. Drawn as SVG with Qt SVG where the program has it, else as
// a PNG image in the page. `size` in CSS pixels; the picture scales with the page's width.
QString chartFigure(const Chart& chart, QSize size);
