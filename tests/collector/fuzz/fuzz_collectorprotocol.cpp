// libFuzzer entry for the frame decoder. The input is what arrives on the link, fed in chunks whose
// sizes the input's first byte chooses. Whatever it is, each message the decoder yields encodes to
// a frame (when it still fits) that decodes and encodes to the same bytes again, and once failed
// the decoder yields nothing more.
#include "collector/collectorprotocol.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

void checkReEncodes(const CollectorMessage& message) {
    // Half-precision floats come back as doubles, so a body near the limit may not fit again.
    const QByteArray frame = encodeMessage(message);
    if (frame.isEmpty())
        return;
    CollectorMessageDecoder again;
    again.feed(frame);
    const auto back = again.next();
    // Compared as bytes: a NaN in the body is not equal to itself.
    if (!back || encodeMessage(*back) != frame)
        broken("a decoded message does not round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype chunk = qsizetype(data[0] % 16) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    CollectorMessageDecoder decoder;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        decoder.feed(stream.mid(at, chunk));
        for (;;) {
            // A good message may come out with the failure of the frame after it found already.
            const bool failedBefore = decoder.failed();
            const auto message = decoder.next();
            if (!message)
                break;
            if (failedBefore)
                broken("a message after the failure");
            checkReEncodes(*message);
        }
    }
    if (decoder.failed() && (decoder.error().isEmpty() || decoder.next()))
        broken("a failed decoder without a reason, or still yielding");
    return 0;
}
