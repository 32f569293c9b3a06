#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

// HMAC-SHA-256 (RFC 2104 over FIPS 180-4) under one key, the same bytes as
// QMessageAuthenticationCode with QCryptographicHash::Sha256 gives. The key's inner and outer
// blocks are hashed once, when the key is set, so a seal of a short message costs three blocks
// instead of five; the check of millions of rows seals each one again.
class HmacSha256 {
public:
    HmacSha256() = default;
    explicit HmacSha256(QByteArrayView key);

    // The 32 bytes of the code of `message`.
    QByteArray mac(QByteArrayView message) const;

private:
    using State = std::array<std::uint32_t, 8>;

    static State hashBlocks(State state, const unsigned char* blocks, qsizetype count);
    // The digest of `data` hashed after `state`, which has taken `before` bytes already.
    static State finish(State state, qsizetype before, QByteArrayView data);

    State m_inner{};
    State m_outer{};
};
