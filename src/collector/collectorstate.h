#pragma once

#include "shell/programview.h"

#include <QCborArray>
#include <QCborMap>
#include <QObject>

class QTimer;

// What the collector's core shows, kept as values for the windows that attach: the whole of it
// for a window that has just attached (values()), and each change as it happens (changed()), the
// changes of one turn of the event loop in one body. Console lines go their own way
// (consoleLines()), as a window that lags behind may miss them.
//
// The settings of the windows (bounds, fonts, widths) are kept as the configuration file had them
// and written back unchanged: the collector has no window of its own.
class CollectorState : public QObject, public ProgramView {
    Q_OBJECT

public:
    explicit CollectorState(QObject* parent = nullptr);

    // Every value, as a State body.
    QCborMap values() const { return m_values; }
    // An event for the windows (a weighing stored, a box owed): sent with the next changes.
    void addEvent(QLatin1StringView key, const QCborValue& value);
    // Coils and inputs are read while some window shows them.
    void setIoWanted(bool wanted) { m_ioWanted = wanted; }

    // PollView
    void setWeightText(const QString& text) override;
    void setLastWeighingText(const QString& text) override;
    void setComponentRow(int row, const QString& sum, const QString& count,
                         const QString& date) override;
    void setPortStatusText(const QString& text) override;
    void setLinkStatusText(const QString& text) override;
    void setLinkState(LinkState state) override;
    void setExchangeLamp(bool active) override;
    void setCollectionAvailable(bool available) override;
    void setCollectionRunning(bool running) override;
    void showInputs(quint8 InputBits) override;
    void showOutputs(quint8 OutputBits) override;
    bool isIoStateTicked() const override { return m_ioWanted; }
    void appendConsoleLine(const QString& line) override;
    void resetButtonCursors() override;
    void markValuesStale() override;

    // ProgramView
    void applyWindowSettings(const AppSettings& settings) override;
    void collectWindowSettings(AppSettings& settings) const override;
    void showFilterDate(QDate) override {}
    void setRecordCountText(const QString& text) override;
    void showWeighings(WeighingsTable&) override {}
    void setAutostartChecked(bool checked) override;
    void ApplyButtons(const std::array<buttons_t, ExtraButtonCount>& buttons) override;
    void ApplyShowComponents(bool show) override;
    void showSettingsWriteError(const QString& text) override;
    void setLinkNoticeText(const QString& text) override;
    QList<QRect> screenAreas() const override { return {}; }

    // Values that are not the view's but the windows show: the port's settings, the central
    // forwarding's state.
    void setValue(QLatin1StringView key, const QCborValue& value);

signals:
    // The values that changed and the events since the last call, as a Change body.
    void changed(const QCborMap& body);
    // Console lines since the last call.
    void consoleLines(const QCborArray& lines);
    // A line for the log (a failure the collector has no window to show).
    void logLine(const QString& text);

private:
    void scheduleFlush();
    void flush();

    QCborMap m_values;
    QCborMap m_pending;
    QCborArray m_pendingConsole;
    QTimer* m_flush;
    AppSettings m_windowSettings;
    bool m_ioWanted = false;
};
