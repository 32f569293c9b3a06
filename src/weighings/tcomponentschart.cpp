#include "weighings/tcomponentschart.h"

#include "charts/barchart.h"
#include "charts/tchartview.h"
#include "weighings/componentschart.h"
#include "weighings/tcomponentslist.h"

#include <QCloseEvent>
#include <QVBoxLayout>

TComponentsChart::TComponentsChart(const TComponentsList& list, QWidget* parent)
    : QWidget(parent, Qt::Tool)
    , m_list(list)
    , m_view(new TChartView(this)) {
    setObjectName(QStringLiteral("ComponentsChart"));
    setWindowTitle(QStringLiteral("Суммы по компонентам"));
    m_view->setObjectName(QStringLiteral("ComponentsChartView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    connect(&list, &TComponentsList::rowsChanged, this, &TComponentsChart::refresh);
    resize(560, 320);
    refresh();
}

void TComponentsChart::refresh() {
    QList<ComponentsListRow> rows;
    QList<bool> old;
    for (int i = 0; i < TComponentsList::ComponentCount; ++i) {
        rows.append(m_list.componentRow(i));
        old.append(m_list.isRowStale(i));
    }
    m_view->setChart(std::make_shared<BarChart>(componentTotalsChart(rows, old, QLocale())));
}

void TComponentsChart::closeEvent(QCloseEvent* event) {
    emit closed();
    event->accept();
}
