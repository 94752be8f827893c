#pragma once

#include <QString>
#include <QtGlobal>

// Where a desktop test saves its screenshots: run as a user of its own
// (tests/e2e/as_test_user.sh), who may not write into the build, in the folder that the
// script names and copies into the build afterwards; otherwise in the build's own.
inline QString desktopShotFolder()
{
    const QString named = qEnvironmentVariable("KORVESSA_TEST_SHOTS");
    return named.isEmpty() ? QStringLiteral(KORVESSA_BIN_DIR "/../screenshots/desktop") : named;
}
