#include "storage/postgresreason.h"

#include <QStringList>

namespace {

struct KnownReason {
    QStringList all; // every one of these in the driver's text, in any case
    const char* told;
};

// The most telling first: a login refusal's text names the database too.
const KnownReason Known[] = {
    {{QStringLiteral("password authentication failed")}, "сервер не принял пароль"},
    {{QStringLiteral("no password supplied")}, "в файле паролей нет пароля для этого сервера"},
    {{QStringLiteral("no pg_hba.conf entry")}, "сервер не разрешает вход с этого компьютера"},
    {{QStringLiteral("role"), QStringLiteral("does not exist")},
     "на сервере нет такого пользователя"},
    {{QStringLiteral("database"), QStringLiteral("does not exist")},
     "на сервере нет такой базы данных"},
    {{QStringLiteral("too many")}, "на сервере заняты все соединения"},
    {{QStringLiteral("connection refused")},
     "сервер не принимает соединения (не запущен или слушает другой порт)"},
    {{QStringLiteral("could not translate host name")}, "имя сервера не найдено в сети"},
    {{QStringLiteral("name or service not known")}, "имя сервера не найдено в сети"},
    {{QStringLiteral("no route to host")}, "сеть до сервера недоступна"},
    {{QStringLiteral("network is unreachable")}, "сеть до сервера недоступна"},
    {{QStringLiteral("statement timeout")}, "сервер не выполнил запрос за отведённое время"},
    {{QStringLiteral("user request")}, "чтение прервано"},
    {{QStringLiteral("no answer from the server")}, "сервер не отвечает"},
    {{QStringLiteral("timeout expired")}, "сервер не отвечает"},
    {{QStringLiteral("timed out")}, "сервер не отвечает"},
    {{QStringLiteral("read-only")}, "сервер принимает только чтение (резервный сервер)"},
    {{QStringLiteral("permission denied")}, "у пользователя нет прав на это в центральной базе"},
    {{QStringLiteral("certificate")}, "сертификат сервера не прошёл проверку"},
    {{QStringLiteral("ssl")}, "ошибка защищённого соединения (TLS)"},
    {{QStringLiteral("closed the connection")}, "сервер разорвал соединение"},
    {{QStringLiteral("terminating connection")}, "сервер разорвал соединение"},
    {{QStringLiteral("connection reset")}, "соединение с сервером оборвалось"},
    {{QStringLiteral("broken pipe")}, "соединение с сервером оборвалось"},
    {{QStringLiteral("not installed")}, "в системе не установлен драйвер PostgreSQL для Qt"},
};

} // namespace

QString postgresOperatorText(const QString& driverText) {
    const QString text = driverText.trimmed();
    const QString lower = text.toLower();
    const char* told = "ошибка центральной базы данных";
    for (const KnownReason& known : Known) {
        bool all = true;
        for (const QString& part : known.all)
            all = all && lower.contains(part);
        if (all) {
            told = known.told;
            break;
        }
    }
    if (text.isEmpty())
        return QString::fromUtf8(told);
    return QStringLiteral("%1 (ответ сервера: %2)").arg(QString::fromUtf8(told), text);
}
