#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

class ProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encrypts small secrets for the current user: XChaCha20-Poly1305 under a 256-bit key.
// A blob made under another key does not unprotect.
class DataProtection {
public:
    // Under the key kept in keyFilePath (mode 0600), created on first use.
    explicit DataProtection(QString keyFilePath);
    // Under a key already at hand (32 bytes). Blobs made under one of the older keys
    // still unprotect; protect always uses key.
    static DataProtection withKey(QByteArray key, QList<QByteArray> olderKeys = {});
    // Whether text has the form protectText gives: Base64 of at least a nonce and a tag.
    static bool looksProtected(const QString &text);

    // The current user's, once its key is known (see DataProtectionKey: the keyring, or
    // the key file where no keyring answers). Throws ProtectionError when the key cannot
    // be had in this attempt.
    static QCoro::Task<DataProtection> currentUser();

    QByteArray protect(const QByteArray &plain) const;
    QByteArray unprotect(const QByteArray &blob) const;
    // The same as Base64 text, the form kept in the preferences file. unprotectText throws
    // ProtectionError when the text is not Base64.
    QString protectText(const QByteArray &plain) const;
    QByteArray unprotectText(const QString &text) const;

private:
    DataProtection() = default;
    QByteArray key() const;
    QString m_keyFilePath;
    QByteArray m_key;
    QList<QByteArray> m_olderKeys;
};

// The key file: mode 0600 in the user's private folder, made once and never replaced,
// since every blob made under it must stay readable. It appears whole or not at all: the
// key is written and synced under no name, then given its name in one step.
namespace key_file {
// The file's contents (whatever they are), or none when there is no file.
std::optional<QByteArray> read(const QString &path);
// The key in the file, made first when there is none. Throws ProtectionError when the
// file is damaged or cannot be written.
QByteArray readOrCreate(const QString &path);
// A fresh random key.
QByteArray generate();
} // namespace key_file
