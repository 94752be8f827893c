// Every record decoded from the services' JSON: a DecodingError is the only way to refuse.
#include "model/api/response/auth_responses.h"
#include "model/authorized_data.h"
#include "model/decoding_error.h"
#include "model/json_fields.h"
#include "model/supported_location.h"
#include "model/wireguard_config.h"

#include <cstddef>
#include <cstdint>

namespace {
// Runs one decoder and swallows only DecodingError, so that another exception type escapes and
// stops the fuzzer. The entry point parses the input once and hands the same value to each record
// type in turn; a refusal by one does not keep the next from running.
template<typename F> void decode(F &&f)
{
    try {
        f();
    } catch (const DecodingError &) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto value = json::parseAny(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!value)
        return 0;
    decode([&] { AuthorizedData::fromJson(*value).toJson(); });
    // AuthorizedData takes the parsed value as it is; the records below need an object.
    if (!value->isObject())
        return 0;
    const QJsonObject o = value->toObject();
    decode([&] { AuthVerifyOtpResponse::fromJson(o); });
    decode([&] { AuthRequestNewSessionResponse::fromJson(o); });
    decode([&] { RequestLocationResponse::fromJson(o); });
    decode([&] { SupportedLocation::fromJson(o); });
    decode([&] { WireGuardConfig::fromJson(o).toJson(); });
    return 0;
}
