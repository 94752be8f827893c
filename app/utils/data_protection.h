#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

class ProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encrypts small secrets for the current user: XChaCha20-Poly1305 under a 256-bit key
// kept in a file only the user can read, created on first use. A blob made under
// another key does not unprotect.
class DataProtection {
public:
    explicit DataProtection(QString keyFilePath);

    // The user's key in ~/.local/share/Korvessa/Korvessa VPN/data-protection.key.
    static DataProtection &currentUser();

    QByteArray protect(const QByteArray &plain) const;
    QByteArray unprotect(const QByteArray &blob) const;
    // The same as Base64 text, the form kept in the preferences file. unprotectText throws
    // ProtectionError when the text is not Base64.
    QString protectText(const QByteArray &plain) const;
    QByteArray unprotectText(const QString &text) const;

private:
    QByteArray key() const;
    QString m_keyFilePath;
};
