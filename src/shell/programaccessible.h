#pragma once

// What assistive tools are told the program's own widgets are, where Qt's guess from the base
// class is wrong: the console, the summary and the totals chart are windows of their own (Qt takes
// a plain QWidget for a filler), an input or output lamp is an indicator (Qt takes a QFrame for a
// frame). Installed once, before the first window is shown.
void installProgramAccessibility();
