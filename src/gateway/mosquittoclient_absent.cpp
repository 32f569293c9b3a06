// A build without libmosquitto (the Windows cross build unless it is given one) has no MQTT
// client: switched on in kdm.ini, the publisher says so in the log and the collector goes on.
#include "gateway/mosquittoclient.h"

#include <QTimer>

MosquittoClient::MosquittoClient(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_timer(new QTimer(this)) {}

MosquittoClient::~MosquittoClient() = default;

void MosquittoClient::open() {
    // After the caller has connected to the outcome.
    QTimer::singleShot(0, this, [this] {
        fail(QStringLiteral("this build has no MQTT client (built without libmosquitto)"), true);
    });
}

void MosquittoClient::close() {
    fail(QStringLiteral("closed"));
}

int MosquittoClient::publish(const QByteArray&, const QByteArray&, int, bool, QString& error) {
    error = QStringLiteral("not connected");
    return -1;
}

void MosquittoClient::fail(const QString& reason, bool refused) {
    if (m_done)
        return;
    m_done = true;
    emit disconnected(reason, refused);
}
