#pragma once

class QFontDialog;

// Qt's font dialog names its fields and lists for assistive tools only through buddy labels, which
// name no list; each field and list gets the name of the label above it ("Шрифт", "Начертание",
// "Размер" where Qt's Russian texts are loaded).
void nameFontDialogParts(QFontDialog& fonts);
