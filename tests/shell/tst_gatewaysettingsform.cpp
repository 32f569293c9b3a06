// "Серверы Modbus TCP и MQTT": what the dialog refuses and says, what it returns, and the password
// that it never shows back.
#include "shell/tgatewaysettingsform.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

GatewaySettings current() {
    GatewaySettings s;
    s.mqtt.Station = QStringLiteral("line1");
    s.mqtt.TopicRoot = QStringLiteral("kdm/line1");
    s.mqtt.ClientId = QStringLiteral("kdm-line1");
    s.mqtt.User = QStringLiteral("kdm");
    s.mqtt.Password = QStringLiteral("old-secret");
    return s;
}

template <typename Field> Field* field(TGatewaySettingsForm& form, const QString& name) {
    auto* found = form.findChild<Field*>(name);
    if (!found)
        qFatal("no field %s", qPrintable(name));
    return found;
}

} // namespace

class GatewaySettingsFormTest : public QObject {
    Q_OBJECT

private slots:
    void badValue_toldOnItsPageAndNotAccepted_data();
    void badValue_toldOnItsPageAndNotAccepted();
    void goodValues_returnedAsEdited();
    void password_neverShown_keptClearedOrReplaced_data();
    void password_neverShown_keptClearedOrReplaced();
    void appliesWhereTheServersRun();
};

void GatewaySettingsFormTest::badValue_toldOnItsPageAndNotAccepted_data() {
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("page");

    const QString missing = QDir::tempPath() + QStringLiteral("/kdm-no-such-ca.pem");
    // clang-format off
    QTest::newRow("listen address not IPv4") << "eModbusAddress" << "192.168.1" << false << "адрес для подключений «192.168.1» — не адрес IPv4" << 0;
    QTest::newRow("listen address a name") << "eModbusAddress" << "localhost" << false << "не адрес IPv4 этого компьютера" << 0;
    QTest::newRow("writer not an address") << "eWriteClients" << "10.0.0.5, scada" << false << "«scada» в списке клиентов, которым разрешена запись, — не адрес IPv4" << 0;
    QTest::newRow("writer out of range") << "eWriteClients" << "10.0.0.256" << false << "«10.0.0.256» в списке" << 0;
    QTest::newRow("no broker") << "eMqttHost" << "  " << false << "не указан брокер MQTT" << 1;
    QTest::newRow("broker with a port") << "eMqttHost" << "broker:1883" << false << "порт указывается отдельно" << 1;
    QTest::newRow("topic root with a wildcard") << "eTopicRoot" << "kdm/#" << false << "корень тем «kdm/#» не подходит" << 1;
    QTest::newRow("topic root ending in a slash") << "eTopicRoot" << "kdm/" << false << "корень тем «kdm/» не подходит" << 1;
    QTest::newRow("no client id") << "eClientId" << "" << false << "не указан идентификатор клиента" << 1;
    QTest::newRow("password without a user") << "eMqttUser" << "" << false << "пароль задан без имени пользователя" << 1;
    QTest::newRow("certificate without TLS") << "eCertFile" << "/etc/hostname" << false << "только с TLS" << 1;
    QTest::newRow("key without certificate") << "eKeyFile" << "/etc/hostname" << true << "файл ключа клиента указан без файла его сертификата" << 1;
    QTest::newRow("CA file missing") << "eCaFile" << missing << true << QStringLiteral("файл «%1» не найден").arg(missing) << 1;
    // clang-format on
}

void GatewaySettingsFormTest::badValue_toldOnItsPageAndNotAccepted() {
    QFETCH(QString, fieldName);
    QFETCH(QString, value);
    QFETCH(bool, tls);
    QFETCH(QString, message);
    QFETCH(int, page);
    TGatewaySettingsForm form;
    form.show(current(), true);
    field<QTabWidget>(form, QStringLiteral("pages"))->setCurrentIndex(1 - page);
    field<QCheckBox>(form, QStringLiteral("cbTls"))->setChecked(tls);
    field<QLineEdit>(form, fieldName)->setText(value);

    field<QPushButton>(form, QStringLiteral("bOK"))->click();

    QVERIFY2(form.problemText().contains(message), qPrintable(form.problemText()));
    QVERIFY(form.problemText().startsWith(QStringLiteral("Настройки не приняты: ")));
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(field<QTabWidget>(form, QStringLiteral("pages"))->currentIndex(), page);
}

void GatewaySettingsFormTest::goodValues_returnedAsEdited() {
    QTemporaryDir dir;
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    QFile file(ca);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    TGatewaySettingsForm form;
    form.show(current(), true);
    field<QCheckBox>(form, QStringLiteral("cbModbusEnabled"))->setChecked(true);
    field<QLineEdit>(form, QStringLiteral("eModbusAddress"))->setText(QStringLiteral(" 0.0.0.0 "));
    field<QSpinBox>(form, QStringLiteral("eModbusPort"))->setValue(502);
    field<QSpinBox>(form, QStringLiteral("eMaxClients"))->setValue(20);
    field<QSpinBox>(form, QStringLiteral("eIdleTimeout"))->setValue(300);
    field<QLineEdit>(form, QStringLiteral("eWriteClients"))
        ->setText(QStringLiteral("10.0.0.5;10.0.0.6  10.0.0.7"));
    field<QCheckBox>(form, QStringLiteral("cbMqttEnabled"))->setChecked(true);
    field<QLineEdit>(form, QStringLiteral("eMqttHost"))->setText(QStringLiteral("broker.plant"));
    // TLS takes the port from its usual 1883 to 8883.
    field<QCheckBox>(form, QStringLiteral("cbTls"))->setChecked(true);
    QCOMPARE(field<QSpinBox>(form, QStringLiteral("eMqttPort"))->value(), 8883);
    field<QLineEdit>(form, QStringLiteral("eCaFile"))->setText(ca);
    field<QLineEdit>(form, QStringLiteral("eTopicRoot"))->setText(QStringLiteral("plant/scales/1"));
    field<QLineEdit>(form, QStringLiteral("eClientId"))->setText(QStringLiteral("scale-1"));

    field<QPushButton>(form, QStringLiteral("bOK"))->click();

    QCOMPARE(form.problemText(), QString());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    GatewaySettings expected = current();
    expected.modbus = {true,
                       QStringLiteral("0.0.0.0"),
                       502,
                       20,
                       300,
                       QStringList{QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6"),
                                   QStringLiteral("10.0.0.7")}};
    expected.mqtt.Enabled = true;
    expected.mqtt.Host = QStringLiteral("broker.plant");
    expected.mqtt.Port = 8883;
    expected.mqtt.Tls = true;
    expected.mqtt.CaFile = ca;
    expected.mqtt.TopicRoot = QStringLiteral("plant/scales/1");
    expected.mqtt.ClientId = QStringLiteral("scale-1");
    QCOMPARE(form.edited(), expected);
}

void GatewaySettingsFormTest::password_neverShown_keptClearedOrReplaced_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QString>("returned");
    QTest::newRow("left empty: kept") << "" << false << "old-secret";
    QTest::newRow("typed: replaced") << "new-secret" << false << "new-secret";
    QTest::newRow("deleted") << "" << true << "";
}

void GatewaySettingsFormTest::password_neverShown_keptClearedOrReplaced() {
    QFETCH(QString, typed);
    QFETCH(bool, clear);
    QFETCH(QString, returned);
    TGatewaySettingsForm form;
    form.show(current(), true);
    auto* password = field<QLineEdit>(form, QStringLiteral("eMqttPassword"));
    QCOMPARE(password->text(), QString());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(!password->placeholderText().contains(QStringLiteral("old-secret")));
    password->setText(typed);
    field<QCheckBox>(form, QStringLiteral("cbClearPassword"))->setChecked(clear);
    field<QPushButton>(form, QStringLiteral("bOK"))->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(form.edited().mqtt.Password, returned);
}

void GatewaySettingsFormTest::appliesWhereTheServersRun() {
    TGatewaySettingsForm form;
    const auto* apply = form.findChild<QLabel*>(QStringLiteral("lApply"));
    QVERIFY(apply);
    form.show(current(), true);
    QVERIFY2(apply->text().contains(QStringLiteral("применяются сразу")),
             qPrintable(apply->text()));
    form.show(current(), false);
    QVERIFY2(apply->text().contains(QStringLiteral("действуют с запуска службы")),
             qPrintable(apply->text()));
}

QTEST_MAIN(GatewaySettingsFormTest)
#include "tst_gatewaysettingsform.moc"
