#include "shell/autorunregistration.h"

#include "base/appinfo.h"
#include "base/filefailure.h"

#include <QDir>

namespace {

QString failureText(const SystemAutorun::Failure& failure) {
    using Step = SystemAutorun::Failure::Step;
    const QString place = QDir::toNativeSeparators(failure.place);
    const auto reason = [&failure](FileFailure::Operation operation) {
        return FileFailure::reasonFor(failure.place, operation, failure.error,
                                      failure.systemMessage);
    };
    switch (failure.step) {
    case Step::WriteRunValue:
    case Step::RemoveRunValue:
        return QStringLiteral("Не удалось %1 значение «KDM» в разделе реестра «%2»: нет "
                              "доступа (нужны права администратора).")
            .arg(failure.step == Step::WriteRunValue ? QStringLiteral("записать")
                                                     : QStringLiteral("удалить"),
                 failure.place);
    case Step::CreateFolder:
        return QStringLiteral("Не удалось создать папку автозапуска «%1»: %2.")
            .arg(place, reason(FileFailure::Operation::CreateFolder));
    case Step::WriteEntry:
        return QStringLiteral("Не удалось записать файл автозапуска «%1»: %2.")
            .arg(place, reason(FileFailure::Operation::WriteFile));
    case Step::RemoveEntry:
        return QStringLiteral("Не удалось удалить файл автозапуска «%1»: %2.")
            .arg(place, reason(FileFailure::Operation::RemoveFile));
    }
    return {};
}

} // namespace

AutorunRegistration::AutorunRegistration(QString programFile)
    : m_system(std::move(programFile), AppInfo::ProductDescription) {}

QString AutorunRegistration::apply(bool on) const {
    const std::optional<SystemAutorun::Failure> failure = m_system.apply(on);
    return failure ? failureText(*failure) : QString();
}

bool AutorunRegistration::isRegistered() const {
    return m_system.isRegistered();
}
