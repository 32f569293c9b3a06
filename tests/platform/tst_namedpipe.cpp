// The collector's channel on Windows, a named pipe: its name made from the data folder, several
// windows at once with bytes both ways, writes that never block the event loop, either side
// closing, the pipe's own instance and its security descriptor.
#include "platform/localsocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

// What one end has received, collected as it comes.
struct Inbox {
    explicit Inbox(LocalConnection* connection) {
        QObject::connect(connection, &LocalConnection::received,
                         [this](const QByteArray& bytes) { data += bytes; });
        QObject::connect(connection, &LocalConnection::closed, [this](const QString& reason) {
            ++closings;
            why = reason;
        });
    }
    QByteArray data;
    int closings = 0;
    QString why;
};

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QString ownPid() {
    return QStringLiteral("pid %1").arg(QCoreApplication::applicationPid());
}

} // namespace

class NamedPipeTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void addressIsOnePerFolder_data();
    void addressIsOnePerFolder();
    void severalClientsExchangeBytesBothWays();
    void slowReaderNeverBlocksTheWriter();
    void eitherSideClosing_closesTheOtherOnce();
    void secondListenerAtTheSameAddressRefused();
    void connectWithNobodyListening_fails();
    void pipeAdmitsOnlySystemAdministratorsOwnerAndInteractiveUsers();

private:
    // A server listening at the channel of a fresh folder, its connections collected.
    void listen();
    LocalConnection* connectClient();

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<LocalServer> m_server;
    QList<LocalConnection*> m_accepted;
    QString m_address;
};

void NamedPipeTest::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_server = std::make_unique<LocalServer>();
    m_accepted.clear();
    connect(m_server.get(), &LocalServer::connected, this,
            [this](LocalConnection* connection) { m_accepted.append(connection); });
    m_address = localChannelAddress(m_folder->path());
}

void NamedPipeTest::listen() {
    QString error;
    QVERIFY2(m_server->listen(m_address, error), qPrintable(error));
}

LocalConnection* NamedPipeTest::connectClient() {
    QString error;
    LocalConnection* client = LocalConnection::connectTo(m_address, error, m_server.get());
    if (!client)
        qWarning() << "connect:" << error;
    return client;
}

void NamedPipeTest::addressIsOnePerFolder_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("case and separators") << "C:/ProgramData/KDM/line1"
                                         << "c:\\programdata\\kdm\\LINE1\\" << true;
    QTest::newRow("dots") << "C:/ProgramData/KDM/line1"
                          << "C:/ProgramData/KDM/x/../line1/." << true;
    QTest::newRow("Cyrillic, case") << "C:/Данные/Линия"
                                    << "c:/данные/линия" << true;
    QTest::newRow("another line") << "C:/ProgramData/KDM/line1"
                                  << "C:/ProgramData/KDM/line2" << false;
}

void NamedPipeTest::addressIsOnePerFolder() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    const QString address = localChannelAddress(first);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\\\\\\\\\.\\\\pipe\\\\kdm-collector-[0-9a-f]{32}$"))
            .match(address)
            .hasMatch(),
        qPrintable(address));
    QCOMPARE(localChannelAddress(second) == address, same);
}

void NamedPipeTest::severalClientsExchangeBytesBothWays() {
    listen();
    // Several windows at once, connecting before the collector has taken any; one sends far
    // more than the pipe's buffer holds.
    const QList<qsizetype> sizes{1, 3000, 300 * 1024};
    QList<LocalConnection*> clients;
    QList<std::shared_ptr<Inbox>> clientInboxes;
    for (int i = 0; i < sizes.size(); ++i) {
        LocalConnection* client = connectClient();
        QVERIFY(client);
        clients.append(client);
        clientInboxes.append(std::make_shared<Inbox>(client));
        QCOMPARE(client->peerText().section(QLatin1Char(' '), 0, 1), ownPid());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_accepted.size(), sizes.size(), 10000);

    // The collector echoes what each window sends, on that window's connection only.
    for (LocalConnection* accepted : std::as_const(m_accepted)) {
        QVERIFY(accepted->isOpen());
        QCOMPARE(accepted->peerText().section(QLatin1Char(' '), 0, 1), ownPid());
        connect(accepted, &LocalConnection::received, accepted,
                [accepted](const QByteArray& bytes) { accepted->write(bytes); });
    }
    QList<QByteArray> sent;
    for (int i = 0; i < clients.size(); ++i) {
        sent.append(randomBytes(sizes[i]));
        QVERIFY(clients[i]->write(sent[i]));
    }
    for (int i = 0; i < clients.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(clientInboxes[i]->data.size(), sent[i].size(), 20000);
        QVERIFY(clientInboxes[i]->data == sent[i]);
        QTRY_COMPARE_WITH_TIMEOUT(clients[i]->bytesToWrite(), 0, 10000);
    }
}

void NamedPipeTest::slowReaderNeverBlocksTheWriter() {
    listen();
    LocalConnection* client = connectClient();
    QVERIFY(client);
    QTRY_COMPARE_WITH_TIMEOUT(m_accepted.size(), 1, 10000);
    LocalConnection* accepted = m_accepted.first();

    // Nobody takes the bytes yet: they wait in the queue, and write() has returned at once.
    const QByteArray chunk = randomBytes(256 * 1024);
    for (int i = 0; i < 8; ++i)
        QVERIFY(accepted->write(chunk));
    QVERIFY(accepted->bytesToWrite() > 0);

    Inbox inbox(client);
    QTRY_COMPARE_WITH_TIMEOUT(inbox.data.size(), 8 * chunk.size(), 20000);
    QVERIFY(inbox.data.endsWith(chunk));
    QTRY_COMPARE_WITH_TIMEOUT(accepted->bytesToWrite(), 0, 10000);
}

void NamedPipeTest::eitherSideClosing_closesTheOtherOnce() {
    listen();
    LocalConnection* first = connectClient();
    LocalConnection* second = connectClient();
    QVERIFY(first && second);
    QTRY_COMPARE_WITH_TIMEOUT(m_accepted.size(), 2, 10000);
    Inbox firstClient(first);
    Inbox secondClient(second);
    Inbox firstServer(m_accepted[0]);
    Inbox secondServer(m_accepted[1]);

    // A window closes: its connection closes in the collector, the other one stays.
    QVERIFY(first->write("bye"));
    first->close();
    QVERIFY(!first->isOpen());
    QVERIFY(!first->write("late"));
    QCOMPARE(firstClient.closings, 0); // from the event loop, not inside close()
    QTRY_COMPARE_WITH_TIMEOUT(firstServer.closings, 1, 10000);
    QCOMPARE(firstServer.why, QStringLiteral("the other side closed the connection"));
    QTRY_COMPARE(firstClient.closings, 1);

    // The collector closes the other one after a last message: the window still gets it.
    QVERIFY(m_accepted[1]->write("last"));
    QTRY_COMPARE_WITH_TIMEOUT(secondClient.data, QByteArray("last"), 10000);
    m_accepted[1]->close();
    QTRY_COMPARE_WITH_TIMEOUT(secondClient.closings, 1, 10000);
    QCOMPARE(secondClient.why, QStringLiteral("the other side closed the connection"));
    QVERIFY(!second->isOpen());

    // Once each, however long one waits.
    QCoreApplication::processEvents();
    QCOMPARE(firstServer.closings + firstClient.closings, 2);
    QCOMPARE(secondServer.closings + secondClient.closings, 2);
}

void NamedPipeTest::secondListenerAtTheSameAddressRefused() {
    listen();
    LocalServer second;
    QString error;
    QVERIFY(!second.listen(m_address, error));
    QVERIFY2(error.contains(QStringLiteral("another process listens")), qPrintable(error));
    // The first one still takes windows.
    QVERIFY(connectClient());
    QTRY_COMPARE_WITH_TIMEOUT(m_accepted.size(), 1, 10000);
}

void NamedPipeTest::connectWithNobodyListening_fails() {
    QString error;
    QVERIFY(!LocalConnection::connectTo(m_address, error));
    QVERIFY2(error.startsWith(QStringLiteral("nobody listens at \\\\.\\pipe\\")),
             qPrintable(error));
    QVERIFY(!LocalConnection::connectTo(QDir::toNativeSeparators(m_folder->path()), error));
    QVERIFY2(error.endsWith(QStringLiteral("is not a pipe name")), qPrintable(error));
}

void NamedPipeTest::pipeAdmitsOnlySystemAdministratorsOwnerAndInteractiveUsers() {
    listen();
    LocalConnection* client = connectClient();
    QVERIFY(client);
    QTRY_COMPARE_WITH_TIMEOUT(m_accepted.size(), 1, 10000);

    // The descriptor as the system keeps it for the pipe, read back as SDDL.
    const HANDLE pipe = CreateFileW(reinterpret_cast<const wchar_t*>(m_address.utf16()),
                                    READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(pipe != INVALID_HANDLE_VALUE);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    const DWORD read = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(pipe);
    QCOMPARE(read, DWORD(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    QVERIFY(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const QString sddl = QString::fromWCharArray(text);
    LocalFree(text);
    LocalFree(descriptor);

    QVERIFY2(sddl.startsWith(QStringLiteral("D:P")), qPrintable(sddl));
    const QRegularExpression ace(QStringLiteral("\\(A;;([^;]*);;;([^)]*)\\)"));
    QStringList trustees;
    for (auto match = ace.globalMatch(sddl); match.hasNext();) {
        const auto m = match.next();
        trustees.append(m.captured(2));
        // Nobody but the system, the administrators and the collector's own user may make an
        // instance of the pipe (and so pose as the collector).
        // The rights come as a number or as SDDL's letters (LC is that bit).
        if (m.captured(2) == QStringLiteral("IU")) {
            bool number = false;
            const uint rights = m.captured(1).toUInt(&number, 0);
            const bool mayMakeInstance = number
                                             ? (rights & FILE_CREATE_PIPE_INSTANCE) != 0
                                             : m.captured(1).contains(QStringLiteral("LC")) ||
                                                   m.captured(1).contains(QStringLiteral("GA")) ||
                                                   m.captured(1).contains(QStringLiteral("GW"));
            QVERIFY2(!mayMakeInstance, qPrintable(sddl));
        }
    }
    QCOMPARE(trustees.size(), 4);
    QCOMPARE(trustees.mid(0, 2), (QStringList{QStringLiteral("SY"), QStringLiteral("BA")}));
    QVERIFY2(trustees[2].startsWith(QStringLiteral("S-1-")) || trustees[2].size() == 2,
             qPrintable(sddl));
    QCOMPARE(trustees[3], QStringLiteral("IU"));
}

QTEST_GUILESS_MAIN(NamedPipeTest)
#include "tst_namedpipe.moc"
