/*
 * Collects the arguments as checked UTF-8, one entry per argument, so positions hold.
 */
#include "host/command_line.h"

#include <QStringDecoder>

namespace host {

QByteArray toUtf8(const QByteArray &raw)
{
    // Stateless makes a sequence cut off at the end count as an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(raw);
    if (decoder.hasError())
        return {};
    return text.toUtf8();
}

QList<QByteArray> commandLineArgumentsUtf8(int argc, const char *const *argv)
{
    QList<QByteArray> arguments;
    for (int i = 1; i < argc && argv; ++i)
        arguments.append(argv[i] ? toUtf8(QByteArray(argv[i])) : QByteArray());
    return arguments;
}

} // namespace host
