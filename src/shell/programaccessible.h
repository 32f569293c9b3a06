#pragma once

// What assistive tools are told the program's own widgets are, where Qt's guess from the base
// class is wrong: the console, the summary, the totals chart and the trail are windows of their own
// (Qt takes a plain QWidget for a filler), an input or output lamp is an indicator (Qt takes a
// QFrame for a frame), and a tool button whose menu comes with its action offers to open it.
// Installed once, by the main window before it makes its first control.
void installProgramAccessibility();
