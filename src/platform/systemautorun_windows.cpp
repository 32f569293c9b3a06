#include "platform/systemautorun.h"

#include <QDir>
#include <QSettings>

namespace {

const QString RunKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString RunValue = QStringLiteral("KDM");

} // namespace

std::optional<SystemAutorun::Failure> SystemAutorun::apply(bool on) const {
    QSettings run(RunKey, QSettings::NativeFormat);
    if (on)
        run.setValue(RunValue, u'"' + QDir::toNativeSeparators(m_programFile) + u'"');
    else
        run.remove(RunValue);
    run.sync();
    if (run.status() == QSettings::NoError && run.contains(RunValue) == on)
        return std::nullopt;
    return Failure{on ? Failure::Step::WriteRunValue : Failure::Step::RemoveRunValue,
                   RunKey,
                   QFileDevice::UnspecifiedError,
                   {}};
}

bool SystemAutorun::isRegistered() const {
    return QSettings(RunKey, QSettings::NativeFormat).contains(RunValue);
}
