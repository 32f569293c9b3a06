#pragma once

#include <QWidget>

class TChartView;
class TComponentsList;

// "Суммы по компонентам": the totals list's sums as bars with their counts over them, redrawn
// whenever the list changes, grey where the list shows its rows as old.
class TComponentsChart : public QWidget {
    Q_OBJECT

public:
    explicit TComponentsChart(const TComponentsList& list, QWidget* parent = nullptr);

    TChartView* view() const { return m_view; }

signals:
    // The window was closed by the operator.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    const TComponentsList& m_list;
    TChartView* m_view;
};
