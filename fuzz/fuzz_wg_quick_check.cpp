// korvessa-tunneld's check of a wg-quick file and of a tunnel name: whatever passes may
// not hold a key that makes wg-quick run a command or change more than the tunnel.
#include "tunneld/wg_quick_check.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!tunneld::checkWgQuickConfig(text)) {
        static const QStringList forbidden{"preup", "postup", "predown", "postdown", "saveconfig", "table", "fwmark"};
        for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\\r\\n]"))))
            if (forbidden.contains(line.section(QLatin1Char('='), 0, 0).trimmed().toLower()))
                std::abort();
    }
    if (tunneld::isValidTunnelName(text) && (text.size() > 15 || text.contains(QLatin1Char('/'))))
        std::abort();
    return 0;
}
