#pragma once

#include <QString>

class ProfileFile;

// Section [MQTT] of the line's configuration file: the collector's MQTT publisher, which sends
// every stored weighing and the live weight to a broker of the plant. Off unless switched on.
struct MqttSettings {
    bool Enabled = false;
    // The broker: a host name or an address.
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 1883;
    // The station's name in the topics and the payloads: the line's folder name when not given.
    QString Station;
    // Every topic starts with it ("kdm/<station>" when not given); no wildcards, no trailing "/".
    QString TopicRoot;
    // "kdm-<station>" when not given: the broker holds one session per client id.
    QString ClientId;
    QString User;
    // The password, or better a file that holds it (kdm.ini is readable by the windows' group).
    QString Password;
    QString PasswordFile;
    // Seconds between the client's pings when it has nothing else to send.
    int KeepAlive = 30;
    // TLS: the broker's certificate is checked against CaFile and its name against Host.
    bool Tls = false;
    QString CaFile;
    // A client certificate and its key, for a broker that asks for one.
    QString CertFile;
    QString KeyFile;

    bool operator==(const MqttSettings&) const = default;

    // The password itself, read from PasswordFile when one is named; empty when none is given.
    QString password() const;
    // What is wrong with the settings, for the administrator (Russian, no final full stop); empty
    // when nothing is. Named files must exist.
    QString problem() const;
};

// Reads [MQTT]; `line` is the line's folder name, the default station. A value out of range gives
// its default.
MqttSettings readMqttSettings(const ProfileFile& file, const QString& line);
// Writes the keys of `after` that differ from `before` (as read from the same file), so that a
// value left as it was keeps its form there (a topic root or client id still following the
// station's name stays unwritten).
void writeMqttSettings(ProfileFile& file, const MqttSettings& before, const MqttSettings& after);
