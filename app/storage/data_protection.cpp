/*
 * Encrypts small secrets with libsodium and keeps the key file that can supply the key. A blob is
 * nonce, ciphertext and tag in that order, and the text form is its Base64. Both protect and
 * unprotect get their key through key(), which uses the one in memory if there is one and
 * otherwise goes to the file on each call. currentUser instead waits for DataProtectionKey and
 * builds an object that holds its keys in memory.
 */
#include "storage/data_protection.h"

#include "storage/data_protection_key.h"
#include "storage/path_provider.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Authenticated with every blob but not stored in it: after a change here, existing blobs no
// longer decrypt.
constexpr char kContext[] = "korvessa-data-protection-v1";

void initSodium()
{
    // sodium_init returns 1 when it has already run, so repeated calls are fine and only a
    // negative result is a failure.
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
    // A file that exists but cannot be opened gives an empty array, not none, so readOrCreate
    // reports damage instead of making a new key.
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(path) ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    // One byte more than a key is asked for: an overlong file yields 33 bytes and fails the size
    // check, where reading 32 would pass off its start as a key.
    return file.read(crypto_aead_xchacha20poly1305_ietf_KEYBYTES + 1);
}

namespace {
// Writes key to a file of its own in folder under no name and syncs it; then gives it the
// name path, which fails when path exists. Returns false when path existed; throws when
// the key could not be written. A crash at any moment leaves no file, or the whole one.
bool linkNewKeyFile(const QString &path, const QByteArray &key)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const auto writeAll = [&key](int fd) {
        qsizetype done = 0;
        // write may take only part of the bytes, so the loop goes on from done; an interrupted
        // call is simply repeated.
        while (done < key.size()) {
            const ssize_t n = ::write(fd, key.constData() + done, size_t(key.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        // Synced before the file gets its name, so the name never leads to contents that are not
        // yet on disk.
        return ::fsync(fd) == 0;
    };
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (!writeAll(fd)) {
            ::close(fd);
            throw ProtectionError("the data protection key could not be written");
        }
        // The unnamed file is reached through its descriptor's link in /proc, which
        // AT_SYMLINK_FOLLOW resolves to the file itself.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const int linked = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, native.constData(), AT_SYMLINK_FOLLOW);
        // Kept now, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (linked == 0)
            return true;
        if (error == EEXIST)
            return false;
        // No /proc: the named way below.
    }
    // A file system without unnamed files: a private name, then a hard link, which never
    // replaces a file that exists.
    QByteArray temporary = native + ".new-XXXXXX";
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw ProtectionError("the data protection key could not be written");
    ::fchmod(fd, 0600);
    const bool written = writeAll(fd);
    ::close(fd);
    // After a failed write nothing is linked; the temporary name is removed below in either case.
    const int linked = written ? ::link(temporary.constData(), native.constData()) : -1;
    const int error = errno;
    ::unlink(temporary.constData());
    if (!written)
        throw ProtectionError("the data protection key could not be written");
    if (linked == 0)
        return true;
    if (error == EEXIST)
        return false;
    throw ProtectionError("the data protection key could not be written");
}
} // namespace

QByteArray readOrCreate(const QString &path)
{
    std::optional<QByteArray> key = read(path);
    if (!key) {
        PathProvider::ensurePrivateDirectory(QFileInfo(path).absolutePath());
        const QByteArray fresh = generate();
        // Never replace a key another run created meanwhile; its blobs must stay readable.
        key = linkNewKeyFile(path, fresh) ? std::optional<QByteArray>(fresh) : read(path);
    }
    // Catches an unreadable file (empty), one that is too short or too long, and one that vanished
    // between the failed link and the second read.
    if (!key || key->size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
        throw ProtectionError("the data protection key is damaged");
    return *key;
}

} // namespace key_file

DataProtection::DataProtection(QString keyFilePath) : m_keyFilePath(std::move(keyFilePath))
{}

DataProtection DataProtection::withKey(QByteArray key, QList<QByteArray> olderKeys)
{
    // libsodium takes a bare pointer and reads 32 bytes from it, so a shorter array must not get
    // past this point.
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
        throw ProtectionError("the data protection key is damaged");
    DataProtection protection;
    protection.m_key = std::move(key);
    // Older keys of the wrong size, or equal to the current key, are dropped without an error.
    for (QByteArray &older : olderKeys)
        if (older.size() == crypto_aead_xchacha20poly1305_ietf_KEYBYTES && older != protection.m_key)
            protection.m_olderKeys.append(std::move(older));
    return protection;
}

bool DataProtection::looksProtected(const QString &text)
{
    constexpr qsizetype overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    const QByteArray latin = text.toLatin1();
    // toLatin1 replaces characters it cannot represent, so only text that survives the round trip
    // is considered.
    if (QString::fromLatin1(latin) != text)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // Judges form alone, without a key. The shortest match is 40 bytes (nonce 24, tag 16), or 56
    // characters; encoding again rejects non-canonical spellings.
    return decoded && decoded.decoded.size() >= overhead && decoded.decoded.toBase64() == latin;
}

QCoro::Task<DataProtection> DataProtection::currentUser()
{
    DataProtectionKey &place = DataProtectionKey::currentUser();
    QCoro::Task<QByteArray> settling = place.key();
    QByteArray key = co_await settling;
    // olderKeys is asked only after the await, since settling the key is what fills it.
    co_return withKey(std::move(key), place.olderKeys());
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
    // Comes before randombytes_buf because key() also initialises libsodium.
    const QByteArray k = key();
    QByteArray blob(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
                    Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(blob.data());
    // A fresh random nonce for each blob: equal plaintexts give different blobs, and 24 bytes make
    // a repeat under one key negligible.
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
                                               reinterpret_cast<const unsigned char *>(plain.constData()), plain.size(),
                                               reinterpret_cast<const unsigned char *>(kContext), sizeof kContext - 1, nullptr, nonce,
                                               reinterpret_cast<const unsigned char *>(k.constData()));
    // written counts ciphertext and tag: 5 plain bytes give 21, so the blob has 45.
    blob.truncate(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + static_cast<qsizetype>(written));
    return blob;
}

QByteArray DataProtection::unprotect(const QByteArray &blob) const
{
    constexpr qsizetype overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // Keeps the size of plain below from going negative; exactly 40 bytes is valid and decrypts to
    // an empty array.
    if (blob.size() < overhead)
        throw ProtectionError("the protected data is too short");
    const auto *nonce = reinterpret_cast<const unsigned char *>(blob.constData());
    QByteArray plain(blob.size() - overhead, Qt::Uninitialized);
    unsigned long long length = 0;
    // The current key is tried first, then the older ones.
    QList<QByteArray> keys{key()};
    keys += m_olderKeys;
    for (const QByteArray &k : keys) {
        // Nonzero means the tag did not verify under this key, so the next one is tried.
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char *>(plain.data()), &length, nullptr, nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                blob.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, reinterpret_cast<const unsigned char *>(kContext),
                sizeof kContext - 1, nonce, reinterpret_cast<const unsigned char *>(k.constData()))
            == 0) {
            plain.truncate(static_cast<qsizetype>(length));
            return plain;
        }
    }
    throw ProtectionError("the protected data cannot be unprotected for this user");
}

QString DataProtection::protectText(const QByteArray &plain) const
{
    return QString::fromLatin1(protect(plain).toBase64());
}

QByteArray DataProtection::unprotectText(const QString &text) const
{
    const QByteArray latin = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // The first test rejects malformed Base64, the second characters outside Latin-1.
    if (!decoded || QString::fromLatin1(latin) != text)
        throw ProtectionError("the kept value is not Base64");
    return unprotect(*decoded);
}
