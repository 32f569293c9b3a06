#include "weighings/weighingsformat.h"

#include <QStringList>

#include <cmath>

namespace {

QChar decimalSeparator(const QLocale& locale) {
    const QString point = locale.decimalPoint();
    return point.size() == 1 ? point.front() : QChar(u'.');
}

} // namespace

QString weighingsColumnTitle(int column) {
    static const QStringList titles{
        QStringLiteral("Дата и время отвеса"), QStringLiteral("Сумма отвеса"),
        QStringLiteral("Номер компонента"), QStringLiteral("Идент. номер отвеса"),
        QStringLiteral("Дата сохранения в БД")};
    return column >= 0 && column < titles.size() ? titles.at(column) : QString();
}

QString weighingsCountTitle() {
    return QStringLiteral("Количество отвесов");
}

QString weighingsSumTitle() {
    return QStringLiteral("Сумма отвесов");
}

QString weighingDateTimeDisplay(const QDateTime& dateTime, const QLocale& locale) {
    if (!dateTime.isValid())
        return {};
    // QLocale's "MMMM" is the month name in its date form (genitive where the language has one).
    return locale.toString(dateTime, QStringLiteral("dd MMMM yyyy,  h:mm:ss"));
}

QString weightDisplay(double weight, const QLocale& locale) {
    if (std::isnan(weight))
        return {};
    if (std::isinf(weight))
        return locale.toString(weight);
    // 'f' with three decimals rounds the binary value correctly; the rest is the "#.###" layout.
    QString text = QString::number(weight, 'f', 3);
    bool negative = text.startsWith(u'-');
    if (negative)
        text.remove(0, 1);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    if (text.startsWith(QStringLiteral("0.")))
        text.remove(0, 1);
    if (text.isEmpty() || text == QStringLiteral("0"))
        return QStringLiteral("0"); // also what -0.0001 rounds to: no "-0"
    text.replace(u'.', locale.decimalPoint());
    return negative ? locale.negativeSign() + text : text;
}

QString storingDateDisplay(QDate date) {
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

QString weighingCellText(const WeighingRow& row, int column, const QLocale& locale) {
    switch (column) {
    case ColumnDateTime:
        return weighingDateTimeDisplay(row.DateTime, locale);
    case ColumnWeight:
        return weightDisplay(row.Weight, locale);
    case ColumnComponent:
        return QString::number(row.Component);
    case ColumnID:
        return QString::number(row.ID);
    case ColumnCompDateTime:
        return storingDateDisplay(row.CompDateTime);
    default:
        return {};
    }
}

QString fixedPointText(qint64 tenThousandths, QChar decimalPoint) {
    if (tenThousandths == 0)
        return QStringLiteral("0");
    const bool negative = tenThousandths < 0;
    quint64 magnitude =
        negative ? 0 - static_cast<quint64>(tenThousandths) : static_cast<quint64>(tenThousandths);

    // At most 15 significant digits, rounded half away from zero; the integer part of a qint64
    // of ten-thousandths has at most 15 digits, so the rounding only ever reaches the fraction
    // or the integer's last digits, and never adds a digit in front.
    const int digits = static_cast<int>(QString::number(magnitude).size());
    if (digits > 15) {
        quint64 divisor = 1;
        for (int i = 15; i < digits; ++i)
            divisor *= 10;
        quint64 kept = magnitude / divisor;
        if ((magnitude % divisor) * 2 >= divisor)
            ++kept;
        magnitude = kept * divisor;
    }

    QString text = QString::number(magnitude / 10000);
    QString fraction = QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (!fraction.isEmpty())
        text += decimalPoint + fraction;
    return negative ? u'-' + text : text;
}

QString weightSumText(const WeightSum& sum, QChar decimalPoint) {
    if (sum.fits)
        return fixedPointText(sum.tenThousandths, decimalPoint);
    QString text = QString::number(sum.total, 'g', 15);
    text.replace(u'.', decimalPoint);
    return text;
}

QString weighingsSumDisplay(const WeightSum& sum, const QLocale& locale) {
    return weightSumText(sum, decimalSeparator(locale));
}
