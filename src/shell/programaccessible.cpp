#include "shell/programaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStringList>
#include <QWidget>

namespace {

QAccessibleInterface* programAccessible(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    static const QStringList windows{QStringLiteral("TConsoleForm"), QStringLiteral("TSummaryForm"),
                                     QStringLiteral("TComponentsChart")};
    if (widget->isWindow() && windows.contains(className))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("QFrame") && widget->property("lamp").toBool())
        return new QAccessibleWidget(widget, QAccessible::Indicator);
    return nullptr;
}

} // namespace

void installProgramAccessibility() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(programAccessible);
}
