// The sign-in screen's address rule on any text.
#include "screen/entrance/email_validator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (isAcceptableEmail(text) && (text.size() > 254 || !text.contains(QLatin1Char('@'))))
        std::abort(); // accepted something the rule never accepts
    return 0;
}
