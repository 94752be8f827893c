#pragma once

#include <QByteArray>
#include <QList>

namespace host {

// The arguments after the program name, each checked to be UTF-8. An argument that is
// not valid UTF-8 is passed on as the empty text; the others are unaffected.
QList<QByteArray> commandLineArgumentsUtf8(int argc, const char *const *argv);
QByteArray toUtf8(const QByteArray &raw);

} // namespace host
