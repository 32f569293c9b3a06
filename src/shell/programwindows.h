#pragma once

class TMainForm;

// The program's other windows, made right after the main window's start-up and in this order
// (the console reads a check mark of the main window, the buttons setup dialog offers its icons).
// Every window the program makes at start is made here, so the program and its tests have the
// same ones.
void createProgramWindows(TMainForm& mainForm);
