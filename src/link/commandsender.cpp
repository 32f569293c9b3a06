#include "link/commandsender.h"

#include "base/alarmflags.h"
#include "commands/commandword.h"
#include "link/pollview.h"
#include "link/replytexts.h"

CommandSender::CommandSender(CommandSenderState& state, ButtonAlarms& alarms, PollEventLog& log,
                             PollView& view)
    : m_state(state)
    , m_alarms(alarms)
    , m_log(log)
    , m_view(view) {}

quint16 CommandSender::commandWord() const {
    return CommandWord(m_state.CommandCode);
}

void CommandSender::press(qint32 commandCode, int button) {
    m_state.CommandPending = true;
    m_state.CommandCode = commandCode;
    m_state.CommandButton = button;
    m_state.CommandWrites = 0;
}

bool CommandSender::takeAlarm(int button, qint32 commandCode) {
    if (m_state.CommandPending)
        return false;
    m_state.CommandCode = commandCode;
    m_state.AlarmButton = button;
    m_state.CommandButton = button;
    m_state.CommandWrites = 0;
    return true;
}

void CommandSender::forgetPending() {
    m_state.CommandPending = false;
}

void CommandSender::restart() {
    m_state.CommandWrites = 0;
    if (m_state.AlarmButton != 0) {
        m_state.AlarmButton = 0;
        m_state.CommandButton = 0;
    }
}

void CommandSender::writeSent() {
    ++m_state.CommandWrites;
}

std::optional<CommandEnd> CommandSender::writeImpossible() {
    if (++m_state.CommandWrites < quint32(MaxCommandWrites))
        return std::nullopt;
    return giveUp(commandFailedText(m_state.CommandCode, m_state.CommandButton,
                                    CommandFailure::PortUnavailable));
}

std::optional<CommandEnd> CommandSender::replied(bool acknowledged) {
    if (!acknowledged)
        return std::nullopt; // not the command's echo: written again at the next tick
    return complete();
}

std::optional<CommandEnd> CommandSender::unanswered(std::optional<quint8> refusal) {
    if (refusal)
        return giveUp(commandFailedText(m_state.CommandCode, m_state.CommandButton,
                                        CommandFailure::Refused, *refusal));
    if (m_state.CommandWrites < quint32(MaxCommandWrites))
        return std::nullopt; // written again at the next tick
    return giveUp(
        commandFailedText(m_state.CommandCode, m_state.CommandButton, CommandFailure::NoAnswer));
}

CommandEnd CommandSender::complete() {
    m_state.CommandPending = false;
    m_state.CommandWrites = 0;
    m_state.CommandButton = 0;
    const int button = m_state.AlarmButton;
    std::optional<ButtonAlarm> alarm;
    if (button != 0) {
        alarm = m_alarms.buttonAlarm(button);
        m_alarms.clearAlarmFired(button);
        m_state.AlarmButton = 0;
    }
    const QString text = commandCompletedText(m_state.CommandCode, button, alarm);
    m_log.WriteLog(text);
    m_view.resetButtonCursors();
    return {true, text};
}

CommandEnd CommandSender::giveUp(const QString& text) {
    m_state.CommandPending = false;
    m_state.CommandWrites = 0;
    m_state.CommandButton = 0;
    if (m_state.AlarmButton != 0) {
        // The alarm is done with: its latch holds until its minute has passed, so it does not
        // fire again for this minute.
        m_alarms.clearAlarmFired(m_state.AlarmButton);
        m_state.AlarmButton = 0;
    }
    m_log.WriteLog(text);
    m_view.resetButtonCursors();
    return {false, text};
}
