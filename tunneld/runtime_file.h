#pragma once

#include <QByteArray>
#include <QString>

namespace tunneld {

// Writes a root-only file of the runtime folder (a tunnel's wg-quick file, the guard's
// record) whole: the bytes go to a file beside it that then takes its name, so that a
// reader (wg-quick, a service that starts again) finds the old content or the new, never
// part of either. Nothing is forced to the disk: the runtime folder lasts as long as the
// boot, and each forced write cost a connect about a millisecond. False where it could
// not be written; the file is then as it was.
bool writeRuntimeFile(const QString &path, const QByteArray &bytes);

} // namespace tunneld
