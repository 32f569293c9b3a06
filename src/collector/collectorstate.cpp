/*
 * Keeps the collector's shown values in one CBOR map and batches their changes for the windows.
 * Most setters go through setValue, which stores a value only when it differs from the stored one,
 * both in the full map and in a pending map, and then starts a zero-interval single-shot timer.
 * Once control returns to the event loop, flush emits the collected console lines first, then the
 * pending values and events as one change body, and empties both buffers. Events added with
 * addEvent join the pending body but never the full map, so a window that attaches later does not
 * receive them. Window settings are only held here and copied back on request.
 */
#include "collector/collectorstate.h"

#include "collector/collectorcodec.h"
#include "link/replytexts.h"

#include <QTimer>

namespace F = CollectorField;

CollectorState::CollectorState(QObject* parent)
    : QObject(parent)
    , m_flush(new QTimer(this)) {
    // Everything one step of the poll cycle changes goes out in one body.
    m_flush->setSingleShot(true);
    // A zero interval on a single-shot timer fires once control returns to the event loop, so
    // every change made within the same handler lands in one body.
    m_flush->setInterval(0);
    connect(m_flush, &QTimer::timeout, this, &CollectorState::flush);
    // The state starts stale: a window that attaches before any real weight arrives gets Stale
    // true in values().
    m_values.insert(F::Stale, true);
}

void CollectorState::setValue(QLatin1StringView key, const QCborValue& value) {
    // Equal values are dropped, so a poll that repeats the same text sends nothing. An absent key
    // reads as an undefined value, so a key's first value passes.
    if (m_values.value(key) == value)
        return;
    m_values.insert(key, value);
    m_pending.insert(key, value);
    scheduleFlush();
}

// Events skip both the comparison and the full map. The same event added twice in one turn leaves
// one entry holding the later value.
void CollectorState::addEvent(QLatin1StringView key, const QCborValue& value) {
    m_pending.insert(key, value);
    scheduleFlush();
}

void CollectorState::scheduleFlush() {
    // Only a stopped timer is started, so all the changes made in one turn share a single flush.
    if (!m_flush->isActive())
        m_flush->start();
}

void CollectorState::flush() {
    // Console lines go out before the change body, in their own signal. std::exchange empties each
    // buffer before the emit, so a slot that sets values during the emit schedules a fresh flush
    // instead of losing them.
    if (!m_pendingConsole.isEmpty()) {
        const QCborArray lines = std::exchange(m_pendingConsole, {});
        emit consoleLines(lines);
    }
    if (!m_pending.isEmpty()) {
        const QCborMap body = std::exchange(m_pending, {});
        emit changed(body);
    }
}

void CollectorState::setWeightText(const QString& text) {
    setValue(F::Weight, text);
    // A real reading ends the stale state; the no-weight text leaves it as it is.
    if (text != NoWeightText)
        setValue(F::Stale, false);
}

void CollectorState::setLastWeighingText(const QString& text) {
    setValue(F::LastWeighing, text);
}

void CollectorState::setComponentRow(int row, const QString& sum, const QString& count,
                                     const QString& date) {
    const QCborArray cells{sum, count, date};
    // Rows are kept as a map from row number to [sum, count, date] inside the Components value,
    // and an unchanged row returns early. The pending Components map gathers only the rows changed
    // this turn: rows 2 and 5 set in one turn go out as {2: [...], 5: [...]}, while values() holds
    // every row.
    QCborMap rows = m_values.value(F::Components).toMap();
    if (rows.value(row) == cells)
        return;
    rows.insert(row, cells);
    m_values.insert(F::Components, rows);
    QCborMap changedRows = m_pending.value(F::Components).toMap();
    changedRows.insert(row, cells);
    m_pending.insert(F::Components, changedRows);
    scheduleFlush();
}

void CollectorState::setPortStatusText(const QString& text) {
    setValue(F::PortStatus, text);
}

void CollectorState::setLinkStatusText(const QString& text) {
    setValue(F::LinkStatus, text);
}

void CollectorState::setLinkState(LinkState state) {
    setValue(F::LinkStateValue, int(state));
}

void CollectorState::setExchangeLamp(bool active) {
    setValue(F::Lamp, active);
}

void CollectorState::setCollectionAvailable(bool available) {
    setValue(F::CollectionAvailable, available);
}

void CollectorState::setCollectionRunning(bool running) {
    setValue(F::CollectionRunning, running);
}

void CollectorState::showInputs(quint8 InputBits) {
    setValue(F::Inputs, InputBits);
}

void CollectorState::showOutputs(quint8 OutputBits) {
    setValue(F::Outputs, OutputBits);
}

void CollectorState::appendConsoleLine(const QString& line) {
    m_pendingConsole.append(line);
    scheduleFlush();
}

void CollectorState::resetButtonCursors() {
    addEvent(F::ResetCursors, true);
}

void CollectorState::markValuesStale() {
    // Stale is sent only when it flips, but WentStale is always added as an event, so windows hear
    // of each loss of freshness even when Stale was already true.
    setValue(F::Stale, true);
    addEvent(F::WentStale, true);
}

void CollectorState::applyWindowSettings(const AppSettings& settings) {
    m_windowSettings = settings;
}

void CollectorState::collectWindowSettings(AppSettings& s) const {
    // Only the window fields are copied into s; the caller's other settings stay untouched.
    const AppSettings& w = m_windowSettings;
    s.ShowConsole = w.ShowConsole;
    s.MainWindow = w.MainWindow;
    s.ConsoleForm = w.ConsoleForm;
    s.ComponentsFont = w.ComponentsFont;
    s.ComponentColumns = w.ComponentColumns;
    s.ComponentsWidth = w.ComponentsWidth;
    s.GridColumnWidths = w.GridColumnWidths;
}

void CollectorState::setRecordCountText(const QString& text) {
    setValue(F::RecordCount, text);
}

void CollectorState::setAutostartChecked(bool checked) {
    setValue(F::Autostart, checked);
}

void CollectorState::ApplyButtons(const std::array<buttons_t, ExtraButtonCount>& buttons) {
    setValue(F::Buttons, encodeButtons(buttons));
}

void CollectorState::ApplyShowComponents(bool show) {
    setValue(F::ShowComponents, show);
}

void CollectorState::showSettingsWriteError(const QString& text) {
    emit logLine(QStringLiteral("Settings: not written at exit: ") + text);
}

void CollectorState::setLinkNoticeText(const QString& text) {
    setValue(F::LinkNotice, text);
}
