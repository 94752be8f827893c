// The GraphQL client's reading of an answer, with any status and body.
#include "service/graphql/graphql_client.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int status = 100 + data[0] % 500;
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        graphql::HttpLink::parse(status, body);
    } catch (const graphql::LinkException &) {
    }
    return 0;
}
