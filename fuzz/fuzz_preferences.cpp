// Loading a preferences file of any content, and reading the session from it.
#include "storage/data_protection.h"
#include "storage/preferences_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

// Writes the input as a preferences file, loads it and unprotects the session values it holds,
// where a ProtectionError is an accepted outcome. The folder and key path last the whole run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    static DataProtection protection(folder.filePath(QStringLiteral("key")));
    const QString path = folder.filePath(QStringLiteral("preferences.json"));
    QFile::remove(path);
    {
        // The scope closes the file, flushing it to disk before the store reads it.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    PreferencesStore store(path);
    for (const char *key : {"keyAuthorizedAccount", "keyAuthorizedEmail", "token"}) {
        const auto text = store.getString(QString::fromLatin1(key));
        if (!text)
            continue;
        try {
            protection.unprotectText(*text);
        } catch (const ProtectionError &) {
        }
    }
    return 0;
}
