// The loopback listener's reading of a request head: never echoes, never accepts a
// foreign host.
#include "service/google/loopback_redirect_listener.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = LoopbackRedirectListener::parseHead(head, 8000);
    if (parsed.request && parsed.request->path != "/")
        std::abort();
    if (!parsed.request && size > 8 && head.size() > 8 && parsed.immediate.body.size() > 32)
        std::abort(); // the fixed answers are short; anything longer came from the request
    return 0;
}
