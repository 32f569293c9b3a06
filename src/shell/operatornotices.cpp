#include "shell/operatornotices.h"

#include <algorithm>

void OperatorNotices::post(const Notice& notice) {
    if (m_shutDown)
        return;
    if (!notice.namesCommand() && isOutstanding(notice))
        return;
    if (notice.kind == Notice::Kind::WeighingsMissed && mergeMissed(notice))
        return;
    m_waiting.push_back(notice);
    emit noticePosted();
}

bool OperatorNotices::mergeMissed(const Notice& notice) {
    const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Notice& n) {
        return n.kind == Notice::Kind::WeighingsMissed;
    });
    if (waiting == m_waiting.end())
        return false;
    const QString separator = QStringLiteral("\n\n");
    const QString more = QStringLiteral("Были и другие пропуски, они записаны в журнал log.txt.");
    const qsizetype parts = waiting->text.count(separator) + 1;
    if (parts < MaxMissedInOneBox)
        waiting->text += separator + notice.text;
    else if (parts == MaxMissedInOneBox)
        waiting->text += separator + more;
    return true;
}

bool OperatorNotices::isOutstanding(Notice::Kind kind) const {
    return (m_onScreen && m_onScreen->kind == kind) ||
           std::any_of(m_waiting.begin(), m_waiting.end(),
                       [kind](const Notice& n) { return n.kind == kind; });
}

bool OperatorNotices::isOutstanding(const Notice& notice) const {
    return m_onScreen == notice ||
           std::find(m_waiting.begin(), m_waiting.end(), notice) != m_waiting.end();
}

std::optional<Notice> OperatorNotices::takeNext() {
    if (m_shutDown || m_onScreen || m_waiting.empty())
        return std::nullopt;
    m_onScreen = m_waiting.front();
    m_waiting.pop_front();
    return m_onScreen;
}

void OperatorNotices::closed() {
    if (!m_onScreen)
        return;
    const Notice shown = *m_onScreen;
    m_onScreen.reset();
    emit noticeClosed(shown);
}

void OperatorNotices::shutDown() {
    m_shutDown = true;
    m_waiting.clear();
}
