#include "weighings/hmacsha256.h"

#include <cstring>

namespace {

constexpr int BlockBytes = 64;

constexpr std::array<std::uint32_t, 64> RoundConstants{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> InitialState{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

void putBigEndian32(unsigned char* p, std::uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

QByteArray digestBytes(const std::array<std::uint32_t, 8>& state) {
    QByteArray digest(32, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(digest.data());
    for (int i = 0; i < 8; ++i)
        putBigEndian32(out + 4 * i, state[size_t(i)]);
    return digest;
}

} // namespace

HmacSha256::State HmacSha256::hashBlocks(State state, const unsigned char* blocks,
                                         qsizetype count) {
    std::array<std::uint32_t, 64> w{};
    for (qsizetype block = 0; block < count; ++block) {
        const unsigned char* p = blocks + block * BlockBytes;
        for (int t = 0; t < 16; ++t)
            w[size_t(t)] = bigEndian32(p + 4 * t);
        for (size_t t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (size_t t = 0; t < 64; ++t) {
            const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t choice = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + s1 + choice + RoundConstants[t] + w[t];
            const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + s0 + majority;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    return state;
}

HmacSha256::State HmacSha256::finish(State state, qsizetype before, QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype whole = data.size() / BlockBytes;
    state = hashBlocks(state, bytes, whole);
    // The rest, the 0x80 byte and the length in bits: one block, or two when the rest leaves no
    // room for the length.
    unsigned char tail[2 * BlockBytes] = {};
    const qsizetype rest = data.size() - whole * BlockBytes;
    if (rest > 0)
        std::memcpy(tail, bytes + whole * BlockBytes, size_t(rest));
    tail[rest] = 0x80;
    const qsizetype tailBlocks = rest + 1 + 8 <= BlockBytes ? 1 : 2;
    const std::uint64_t bits = std::uint64_t(before + data.size()) * 8;
    unsigned char* length = tail + tailBlocks * BlockBytes - 8;
    putBigEndian32(length, std::uint32_t(bits >> 32));
    putBigEndian32(length + 4, std::uint32_t(bits));
    return hashBlocks(state, tail, tailBlocks);
}

HmacSha256::HmacSha256(QByteArrayView key) {
    unsigned char block[BlockBytes] = {};
    if (key.size() > BlockBytes) {
        const QByteArray digest = digestBytes(finish(InitialState, 0, key));
        std::memcpy(block, digest.constData(), size_t(digest.size()));
    } else if (!key.isEmpty()) {
        std::memcpy(block, key.data(), size_t(key.size()));
    }
    unsigned char pad[BlockBytes];
    for (int i = 0; i < BlockBytes; ++i)
        pad[i] = block[i] ^ 0x36;
    m_inner = hashBlocks(InitialState, pad, 1);
    for (int i = 0; i < BlockBytes; ++i)
        pad[i] = block[i] ^ 0x5c;
    m_outer = hashBlocks(InitialState, pad, 1);
}

QByteArray HmacSha256::mac(QByteArrayView message) const {
    const QByteArray inner = digestBytes(finish(m_inner, BlockBytes, message));
    return digestBytes(finish(m_outer, BlockBytes, inner));
}
