#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class ButtonAlarms;
class PollEventLog;
class PollView;

// What the command sender keeps between two handlers. The fields carry the names the rest of the
// program uses; zero or false at start.
struct CommandSenderState {
    bool CommandPending = false;
    qint32 CommandCode = 0;    // index of the input whose start command is pending
    qint32 AlarmButton = 0;    // 1..8: the button whose alarm issued the command; 0 by hand
    qint32 CommandButton = 0;  // 1..8: the button of the command pending or being sent; 0 unknown
    quint32 CommandWrites = 0; // writes of the command being sent so far, none echoed
};

// How the command being sent ended. Already logged, and the buttons' cursors reset; the poll cycle
// moves on and then shows the box.
struct CommandEnd {
    bool completed = false; // acknowledged by the terminal; else given up
    QString text;           // the box's text, as the log has it
};

// Sends the start command of an extra button, pressed by hand or fired by its alarm: it keeps the
// command pending, counts its writes, takes the terminal's echo as completion and gives the
// command up when it is refused or written MaxCommandWrites times without an echo, or when the
// port cannot take it. The completion names the alarm that issued the command and clears its
// fired flag. It decides nothing about the cycle: the poll cycle says when a write goes out and
// what came back, and goes on as the returned CommandEnd says.
class CommandSender {
public:
    CommandSender(CommandSenderState& state, ButtonAlarms& alarms, PollEventLog& log,
                  PollView& view);

    // A command pressed by hand is waiting to be sent or being sent.
    bool pending() const { return m_state.CommandPending; }
    // The command word the write carries.
    quint16 commandWord() const;

    // Button `button` (1..8; 0 when unknown) was pressed with the valid command `commandCode`: it
    // is pending from now on, written afresh.
    void press(qint32 commandCode, int button);
    // The alarm of button `button` (1..8) fired with the valid command `commandCode`: sent from
    // now on, written afresh. False, and nothing changes, while a press has not been completed: the
    // operator's press goes first, and its completion names its own command.
    bool takeAlarm(int button, qint32 commandCode);
    // Start-up: a press left from before is not sent.
    void forgetPending();
    // The cycle starts afresh (collection switched on or off): a pending command is written again
    // up to the whole number of tries. An alarm's command is left unfinished: its alarm stays fired
    // and its next dispatch sends it again; until then no other command completes in its name.
    void restart();

    // A write of the command went out.
    void writeSent();
    // A write could not go out (the port cannot be opened): it counts as one unanswered, and the
    // last one gives the command up at once (no answer can come), naming the port as the reason.
    std::optional<CommandEnd> writeImpossible();
    // An accepted reply to the write: completed when it was the command's echo (`acknowledged`),
    // else nothing changes and the command is written again at the next tick.
    std::optional<CommandEnd> replied(bool acknowledged);
    // A write went unanswered, or was refused with the exception code `refusal`: given up when it
    // was refused or written MaxCommandWrites times, else written again at the next tick.
    std::optional<CommandEnd> unanswered(std::optional<quint8> refusal);

private:
    CommandEnd complete();
    CommandEnd giveUp(const QString& text);

    CommandSenderState& m_state;
    ButtonAlarms& m_alarms;
    PollEventLog& m_log;
    PollView& m_view;
};
