#include "gateway/mosquittoclient.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

namespace {

// Calls into the library are made only here, on the client's thread.
struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};

QString openSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown reason");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// The TLS context of one attempt: the broker's certificate checked against the CA file (the
// system's when none is named) and against the host asked for, during the handshake, so that no
// password goes to a broker that is not the one meant.
SSL_CTX* tlsContext(const MosquittoClient::Options& o, QString& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = QStringLiteral("cannot make a TLS context: ") + openSslReason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const QByteArray ca = o.caFile.toLocal8Bit();
    const bool caLoaded = o.caFile.isEmpty()
                              ? SSL_CTX_set_default_verify_paths(ctx) == 1
                              : SSL_CTX_load_verify_locations(ctx, ca.constData(), nullptr) == 1;
    if (!caLoaded)
        error = QStringLiteral("cannot read the CA file \"%1\": %2").arg(o.caFile, openSslReason());
    if (error.isEmpty() && !o.certFile.isEmpty()) {
        const QByteArray cert = o.certFile.toLocal8Bit();
        const QByteArray key = (o.keyFile.isEmpty() ? o.certFile : o.keyFile).toLocal8Bit();
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.constData()) != 1)
            error = QStringLiteral("cannot read the client certificate \"%1\": %2")
                        .arg(o.certFile, openSslReason());
        else if (SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM) != 1 ||
                 SSL_CTX_check_private_key(ctx) != 1)
            error = QStringLiteral("cannot read the client key \"%1\": %2")
                        .arg(o.keyFile.isEmpty() ? o.certFile : o.keyFile, openSslReason());
    }
    if (error.isEmpty()) {
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        const QByteArray host = o.host.toUtf8();
        const bool set = QHostAddress(o.host).isNull()
                             ? X509_VERIFY_PARAM_set1_host(param, host.constData(), 0) == 1
                             : X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) == 1;
        if (!set)
            error = QStringLiteral("cannot check the broker's name \"%1\"").arg(o.host);
    }
    if (!error.isEmpty()) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// The library's reason for `rc`; for a TLS failure OpenSSL's own (a certificate not trusted, a
// name that does not match).
QString reasonOf(int rc) {
    if (rc == MOSQ_ERR_ERRNO)
        return qt_error_string(errno);
    if (rc == MOSQ_ERR_TLS && ERR_peek_error() != 0)
        return QStringLiteral("TLS: ") + openSslReason();
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

MosquittoClient::MosquittoClient(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_timer(new QTimer(this)) {
    static LibraryInit init;
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &MosquittoClient::tick);
}

MosquittoClient::~MosquittoClient() {
    delete m_read;
    delete m_write;
    if (m_mosq)
        mosquitto_destroy(m_mosq);
    if (m_sslContext)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_sslContext));
}

void MosquittoClient::open() {
    if (!QHostAddress(m_options.host).isNull()) {
        connectTo(m_options.host);
        return;
    }
    // libmosquitto would look the name up itself, waiting for the resolver: Qt does it aside.
    QHostInfo::lookupHost(m_options.host, this, [this](const QHostInfo& info) {
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            fail(QStringLiteral("cannot resolve \"%1\": %2")
                     .arg(m_options.host, info.errorString()));
            return;
        }
        QHostAddress chosen = info.addresses().first();
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = a;
                break;
            }
        }
        connectTo(chosen.toString());
    });
}

void MosquittoClient::connectTo(const QString& address) {
    if (m_done)
        return;
    m_mosq = mosquitto_new(m_options.clientId.toUtf8().constData(), true, this);
    if (!m_mosq) {
        fail(QStringLiteral("cannot make an MQTT client"));
        return;
    }
    mosquitto_connect_callback_set(m_mosq, &MosquittoClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MosquittoClient::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MosquittoClient::onPublish);
    mosquitto_max_inflight_messages_set(m_mosq, unsigned(m_options.maxInflight));
    // Small messages go out at once, not held back waiting for the peer's acknowledgement.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (!m_options.user.isEmpty())
        mosquitto_username_pw_set(
            m_mosq, m_options.user.toUtf8().constData(),
            m_options.password.isEmpty() ? nullptr : m_options.password.toUtf8().constData());
    if (!m_options.willTopic.isEmpty())
        mosquitto_will_set(m_mosq, m_options.willTopic.constData(),
                           int(m_options.willPayload.size()), m_options.willPayload.constData(), 1,
                           true);
    if (m_options.tls) {
        QString error;
        SSL_CTX* ctx = tlsContext(m_options, error);
        if (!ctx) {
            fail(error, true);
            return;
        }
        m_sslContext = ctx;
        mosquitto_int_option(m_mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        mosquitto_void_option(m_mosq, MOSQ_OPT_SSL_CTX, ctx);
    }
    const int rc = mosquitto_connect_async(m_mosq, address.toUtf8().constData(), m_options.port,
                                           m_options.keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(QStringLiteral("cannot connect to %1:%2: %3")
                 .arg(address)
                 .arg(m_options.port)
                 .arg(reasonOf(rc)),
             rc == MOSQ_ERR_TLS);
        return;
    }
    watchSocket();
}

void MosquittoClient::watchSocket() {
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        fail(QStringLiteral("the connection has no socket"));
        return;
    }
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_read, &QSocketNotifier::activated, this, &MosquittoClient::readReady);
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_write, &QSocketNotifier::activated, this, &MosquittoClient::writeReady);
    m_timer->start();
}

void MosquittoClient::readReady() {
    if (m_done)
        return;
    // The library reads packet after packet until its socket has no more, but it takes an errno
    // of EAGAIN left from an earlier call for that end: without this, each wake-up of the event
    // loop read one acknowledgement, and a backlog went at the pace of the loop's wake-ups.
    errno = 0;
    afterCall(mosquitto_loop_read(m_mosq, 100));
}

void MosquittoClient::writeReady() {
    if (m_done)
        return;
    afterCall(mosquitto_loop_write(m_mosq, 100));
}

void MosquittoClient::tick() {
    if (m_done)
        return;
    afterCall(mosquitto_loop_misc(m_mosq));
}

void MosquittoClient::afterCall(int rc) {
    if (m_done)
        return;
    if (rc != MOSQ_ERR_SUCCESS) {
        // A failed TLS handshake is a certificate refused, not a broker away.
        fail(QStringLiteral("connection lost: ") + reasonOf(rc), rc == MOSQ_ERR_TLS);
        return;
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MosquittoClient::close() {
    if (m_done || !m_mosq) {
        fail(QStringLiteral("closed"));
        return;
    }
    m_closing = true;
    const int rc = mosquitto_disconnect(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(QStringLiteral("closed"));
        return;
    }
    // The DISCONNECT goes out with the next write; the library then calls onDisconnect.
    afterCall(mosquitto_loop_write(m_mosq, 100));
    if (!m_done)
        fail(QStringLiteral("closed"));
}

int MosquittoClient::publish(const QByteArray& topic, const QByteArray& payload, int qos,
                             bool retain, QString& error) {
    if (m_done || !m_mosq) {
        error = QStringLiteral("not connected");
        return -1;
    }
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = QString::fromUtf8(mosquitto_strerror(rc));
        return -1;
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
    return mid;
}

void MosquittoClient::fail(const QString& reason, bool refused) {
    if (m_done)
        return;
    m_done = true;
    m_timer->stop();
    if (m_read)
        m_read->setEnabled(false);
    if (m_write)
        m_write->setEnabled(false);
    emit disconnected(reason, refused);
}

void MosquittoClient::onConnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MosquittoClient*>(self);
    if (rc == 0) {
        emit client->connected();
        return;
    }
    // 4: bad user name or password, 5: not authorised; the others are the broker's own refusals
    // too (protocol, client id).
    client->fail(QStringLiteral("the broker refused the connection: ") +
                     QString::fromUtf8(mosquitto_connack_string(rc)),
                 true);
}

void MosquittoClient::onDisconnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MosquittoClient*>(self);
    client->fail(rc == 0 || client->m_closing ? QStringLiteral("closed")
                                              : QStringLiteral("connection lost: ") +
                                                    QString::fromUtf8(mosquitto_strerror(rc)));
}

void MosquittoClient::onPublish(mosquitto*, void* self, int mid) {
    // What the publisher does meanwhile must not end the library's reading (see readReady).
    const int readError = errno;
    emit static_cast<MosquittoClient*>(self)->published(mid);
    errno = readError;
}
