#include "storage/data_protection.h"

#include "storage/data_protection_key.h"
#include "storage/path_provider.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr char kContext[] = "korvessa-data-protection-v1";

void initSodium()
{
    if (sodium_init() < 0)
        throw ProtectionError("libsodium could not be initialised");
}

} // namespace

namespace key_file {

QByteArray generate()
{
    initSodium();
    QByteArray key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, Qt::Uninitialized);
    crypto_aead_xchacha20poly1305_ietf_keygen(reinterpret_cast<unsigned char *>(key.data()));
    return key;
}

std::optional<QByteArray> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(path) ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    return file.read(crypto_aead_xchacha20poly1305_ietf_KEYBYTES + 1);
}

QByteArray readOrCreate(const QString &path)
{
    std::optional<QByteArray> key = read(path);
    if (!key) {
        PathProvider::ensurePrivateDirectory(QFileInfo(path).absolutePath());
        const QByteArray fresh = generate();
        const QByteArray native = QFile::encodeName(path);
        // O_EXCL: never replace a key another run created meanwhile; its blobs must stay readable.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            key = read(path);
        } else {
            const bool written = ::write(fd, fresh.constData(), fresh.size()) == fresh.size();
            const bool synced = ::fsync(fd) == 0;
            ::close(fd);
            if (!written || !synced) {
                ::unlink(native.constData());
                throw ProtectionError("the data protection key could not be written");
            }
            key = fresh;
        }
    }
    if (!key || key->size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
        throw ProtectionError("the data protection key is damaged");
    return *key;
}

} // namespace key_file

DataProtection::DataProtection(QString keyFilePath) : m_keyFilePath(std::move(keyFilePath))
{}

DataProtection DataProtection::withKey(QByteArray key)
{
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
        throw ProtectionError("the data protection key is damaged");
    DataProtection protection;
    protection.m_key = std::move(key);
    return protection;
}

QCoro::Task<DataProtection> DataProtection::currentUser()
{
    QCoro::Task<QByteArray> settling = DataProtectionKey::currentUser().key();
    QByteArray key = co_await settling;
    co_return withKey(std::move(key));
}

QByteArray DataProtection::key() const
{
    initSodium();
    if (!m_key.isEmpty())
        return m_key;
    return key_file::readOrCreate(m_keyFilePath);
}

QByteArray DataProtection::protect(const QByteArray &plain) const
{
    const QByteArray k = key();
    QByteArray blob(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
                    Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(blob.data());
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
                                               reinterpret_cast<const unsigned char *>(plain.constData()), plain.size(),
                                               reinterpret_cast<const unsigned char *>(kContext), sizeof kContext - 1, nullptr, nonce,
                                               reinterpret_cast<const unsigned char *>(k.constData()));
    blob.truncate(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + static_cast<qsizetype>(written));
    return blob;
}

QByteArray DataProtection::unprotect(const QByteArray &blob) const
{
    constexpr qsizetype overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    if (blob.size() < overhead)
        throw ProtectionError("the protected data is too short");
    const QByteArray k = key();
    const auto *nonce = reinterpret_cast<const unsigned char *>(blob.constData());
    QByteArray plain(blob.size() - overhead, Qt::Uninitialized);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char *>(plain.data()), &length, nullptr, nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            blob.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, reinterpret_cast<const unsigned char *>(kContext),
            sizeof kContext - 1, nonce, reinterpret_cast<const unsigned char *>(k.constData()))
        != 0)
        throw ProtectionError("the protected data cannot be unprotected for this user");
    plain.truncate(static_cast<qsizetype>(length));
    return plain;
}

QString DataProtection::protectText(const QByteArray &plain) const
{
    return QString::fromLatin1(protect(plain).toBase64());
}

QByteArray DataProtection::unprotectText(const QString &text) const
{
    const QByteArray latin = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || QString::fromLatin1(latin) != text)
        throw ProtectionError("the kept value is not Base64");
    return unprotect(*decoded);
}
