/*
 * Builds the word that tells the terminal to start an input, and the operator's texts for the
 * command list: its entries are numbered from one, plus a hint for a stored code outside the list.
 */
#include "commands/commandword.h"

quint16 CommandWord(qint32 CommandCode) {
    // Code 5 gives 0x0501, and code 261 gives the same 0x0501.
    return quint16((quint32(CommandCode) & 0xFFu) << 8 | StartInputCommand);
}

QString commandListEntry(int index) {
    if (!isCommandIndex(index))
        return {};
    return QStringLiteral("Старт Входа %1").arg(index + 1);
}

QString unknownCommandHint(qint32 Command) {
    return QStringLiteral("Кнопка не действует: в файле настроек задана команда %1, а допустимы "
                          "команды от 0 до %2.")
        .arg(Command)
        .arg(CommandCount - 1);
}

QStringList commandList() {
    QStringList list;
    list.reserve(CommandCount);
    for (int i = 0; i < CommandCount; ++i)
        list << commandListEntry(i);
    return list;
}
