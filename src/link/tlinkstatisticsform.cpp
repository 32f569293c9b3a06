#include "link/tlinkstatisticsform.h"

#include "link/linkstatistics.h"
#include "link/modbus.h"
#include "link/statisticstexts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <initializer_list>
#include <utility>

using StatisticsTexts::durationText;

namespace {

constexpr int RefreshIntervalMs = 1000;
const QString TimeFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");

} // namespace

TLinkStatisticsForm::TLinkStatisticsForm(LinkStatistics& statistics, QWidget* parent)
    : QDialog(parent)
    , m_statistics(statistics)
    , m_refresh(new QTimer(this)) {
    setObjectName(QStringLiteral("LinkStatisticsForm"));
    setWindowTitle(QStringLiteral("Статистика обмена"));
    setModal(false);

    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    layout->addLayout(columns);

    // Each value a label named after it, so tests read it by objectName.
    const auto addGroup = [&](const QString& title,
                              std::initializer_list<std::pair<const char*, const char*>> rows) {
        auto* group = new QGroupBox(title, this);
        auto* form = new QFormLayout(group);
        columns->addWidget(group);
        for (const auto& [name, caption] : rows) {
            auto* value = new QLabel(this);
            value->setObjectName(QLatin1String(name));
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            form->addRow(QString::fromUtf8(caption) + u':', value);
            m_values[QLatin1String(name)] = value;
        }
    };
    addGroup(QStringLiteral("Обмен"), {{"lSince", "Счёт ведётся с"},
                                       {"lRunning", "Программа работает"},
                                       {"lRequests", "Запросов отправлено"},
                                       {"lRequests1", "  функция 1 (выходы)"},
                                       {"lRequests2", "  функция 2 (входы)"},
                                       {"lRequests3", "  функция 3 (регистры)"},
                                       {"lRequests16", "  функция 16 (команда)"},
                                       {"lAccepted", "Ответов принято"},
                                       {"lOtherAddress", "  из них с чужим адресом"},
                                       {"lReplyTime", "Время ответа"}});
    addGroup(QStringLiteral("Сбои"), {{"lNoResponse", "Нет ответа"},
                                      {"lIncomplete", "Неполный ответ"},
                                      {"lBadCrc", "Ошибка CRC"},
                                      {"lWrongShape", "Неверная форма ответа"},
                                      {"lLeftover", "Испорчен остатком прежнего"},
                                      {"lExceptions", "Ответ-исключение"},
                                      {"lLateBytes", "Поздних байтов отброшено"},
                                      {"lOutages", "Обрывов связи"}});

    // Below the line's counters: the collector's server that answers from what the line read.
    auto* server = new QFormLayout;
    layout->addLayout(server);
    auto* serverValue = new QLabel(this);
    serverValue->setObjectName(QStringLiteral("lModbusServer"));
    serverValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    server->addRow(QStringLiteral("Сервер Modbus TCP:"), serverValue);
    m_values[QStringLiteral("lModbusServer")] = serverValue;
    auto* mqttValue = new QLabel(this);
    mqttValue->setObjectName(QStringLiteral("lMqttPublisher"));
    mqttValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    server->addRow(QStringLiteral("Публикация MQTT:"), mqttValue);
    m_values[QStringLiteral("lMqttPublisher")] = mqttValue;

    m_outages = new QTableWidget(0, 2, this);
    m_outages->setObjectName(QStringLiteral("tOutages"));
    m_outages->setHorizontalHeaderLabels(
        {QStringLiteral("Связь пропала"), QStringLiteral("Длительность")});
    m_outages->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_outages->verticalHeader()->hide();
    m_outages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outages->setSelectionMode(QAbstractItemView::NoSelection);
    m_outages->setFocusPolicy(Qt::NoFocus); // a list to read: no cell looks picked
    m_outages->setAccessibleName(QStringLiteral("Обрывы связи"));
    layout->addWidget(m_outages, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* bReset =
        buttons->addButton(QStringLiteral("Сбросить"), QDialogButtonBox::ResetRole);
    bReset->setObjectName(QStringLiteral("bReset"));
    QPushButton* bClose =
        buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    bClose->setObjectName(QStringLiteral("bClose"));
    layout->addWidget(buttons);
    connect(bReset, &QPushButton::clicked, this, &TLinkStatisticsForm::resetStatistics);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_refresh->setInterval(RefreshIntervalMs);
    connect(m_refresh, &QTimer::timeout, this, &TLinkStatisticsForm::refresh);
    resize(620, 460);
}

void TLinkStatisticsForm::showEvent(QShowEvent* event) {
    refresh();
    m_refresh->start();
    QDialog::showEvent(event);
}

void TLinkStatisticsForm::hideEvent(QHideEvent* event) {
    m_refresh->stop();
    QDialog::hideEvent(event);
}

void TLinkStatisticsForm::resetStatistics() {
    m_statistics.reset();
    refresh();
}

void TLinkStatisticsForm::refresh() {
    const LinkStatistics& s = m_statistics;
    const auto set = [this](const QString& name, const QString& text) {
        m_values.at(name)->setText(text);
    };
    const auto count = [](quint64 n) { return QString::number(n); };

    set(QStringLiteral("lSince"), s.countingSince().toString(TimeFormat) + QStringLiteral(" (") +
                                      durationText(s.countingForUs()) + u')');
    set(QStringLiteral("lRunning"), durationText(s.runningForUs()));
    set(QStringLiteral("lRequests"), count(s.requestsTotal()));
    for (const ModbusFunction f :
         {ModbusFunction::ReadCoils, ModbusFunction::ReadDiscreteInputs,
          ModbusFunction::ReadHoldingRegisters, ModbusFunction::WriteMultipleRegisters})
        set(QStringLiteral("lRequests%1").arg(int(f)), count(s.requests(quint8(f))));
    set(QStringLiteral("lAccepted"), count(s.accepted()));
    set(QStringLiteral("lOtherAddress"), count(s.fromOtherAddress()));
    set(QStringLiteral("lReplyTime"), StatisticsTexts::replyTimesText(s.replyTimes()));
    set(QStringLiteral("lModbusServer"), StatisticsTexts::modbusServerText(s.modbusServer()));
    set(QStringLiteral("lMqttPublisher"), StatisticsTexts::mqttPublisherText(s.mqttPublisher()));

    set(QStringLiteral("lNoResponse"), count(s.failures(ReplyFault::NoResponse)));
    set(QStringLiteral("lIncomplete"), count(s.failures(ReplyFault::Incomplete)));
    set(QStringLiteral("lBadCrc"), count(s.failures(ReplyFault::BadCrc)));
    set(QStringLiteral("lWrongShape"), count(s.failures(ReplyFault::WrongShape)));
    set(QStringLiteral("lLeftover"), count(s.failures(ReplyFault::LeftoverBytes)));
    set(QStringLiteral("lExceptions"),
        StatisticsTexts::exceptionsText(s.failures(ReplyFault::Exception), s.exceptions()));
    set(QStringLiteral("lLateBytes"), count(s.lateBytes()));
    set(QStringLiteral("lOutages"),
        QStringLiteral("%1, всего %2").arg(s.outageCount()).arg(durationText(s.outageTotalUs())));

    // Newest first: the one that matters is on top.
    const auto& outages = s.outages();
    m_outages->setRowCount(int(outages.size()));
    int row = 0;
    for (auto it = outages.rbegin(); it != outages.rend(); ++it, ++row) {
        const QString length =
            StatisticsTexts::outageLengthText(*it, s.currentOutageUs().value_or(0));
        m_outages->setItem(row, 0, new QTableWidgetItem(it->start.toString(TimeFormat)));
        m_outages->setItem(row, 1, new QTableWidgetItem(length));
    }
}
