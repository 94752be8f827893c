/*
 * Checks how a session gets from the preferences file into SettingManager and back, and how that
 * file withstands damage, failed writes, a full disk and a killed process. An account value passes
 * through a PreferencesStore, then Base64 and DataProtection, then AuthorizedData::fromJson();
 * plain JSON records are read as well. Since the store and the manager are shared objects, tests
 * on them begin with freshStore() or storeAccount(), which drop the state left by the test before.
 * The executable has a second role: started with an environment variable, it becomes the writer
 * process that one test kills.
 */
#include "session/setting_manager.h"
#include "storage/data_protection.h"
#include "storage/preferences_store.h"
#include "test_support.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
// The name as callers of the store use it. In the file it stands behind
// PreferencesStore::kKeyPrefix, so code that reads or writes the JSON directly has to add the
// prefix.
const QString kAccount = QStringLiteral("keyAuthorizedAccount");
// A text that occurs nowhere else, so finding it in a log line or in the file means that the token
// got out.
const QString kSecret = QStringLiteral("SECRET-TOKEN-123");

// Protected data is binary, so it goes through Base64 to fit into a JSON string. This is the form
// that loading must be able to undo.
QString protectedForm(const QByteArray &json, const DataProtection &protection)
{
    return QString::fromLatin1(protection.protect(json).toBase64());
}

// Without a session bus (as under CTest) the current user's key is the key file's.
QString protectedForm(const QByteArray &json)
{
    return protectedForm(json, awaitTask(DataProtection::currentUser()));
}

// Gives 0600 for a file and 0700 for a folder, which needs the execute bit to be entered.
QFileDevice::Permissions ownerOnly(bool directory)
{
    QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (directory)
        p |= QFileDevice::ExeOwner;
    return p;
}

// Qt also reports what the current user may do, in separate bits. Without the mask these would
// make a comparison with ownerOnly() fail even for the right mode.
QFileDevice::Permissions permissionsOf(const QString &path)
{
    // Only the bits that QFile maps to the owner/group/other triplets.
    return QFile::permissions(path)
        & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
           | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}
} // namespace

class TestSessionStore : public QObject {
    Q_OBJECT

    QString preferencesPath() const { return appDataFolder() + QStringLiteral("/preferences.json"); }

    // Called without an argument it leaves no file at all, because a default QByteArray is null.
    // An empty but non-null one would create a file of zero bytes, which is a different case.
    void freshStore(const QByteArray &fileContents = {})
    {
        QDir().mkpath(appDataFolder());
        QFile::remove(preferencesPath());
        if (!fileContents.isNull()) {
            // Local to this block, so the file is flushed and closed before the new store can read
            // it.
            QFile f(preferencesPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(fileContents);
        }
        PreferencesStore::setShared(std::make_unique<PreferencesStore>(preferencesPath()));
        // The manager outlives the test, and a session left in memory would hide what the next
        // load does.
        SettingManager::shared().authorizedData.reset();
    }

    // Takes any JSON value, so that wrong types can be planted too. An undefined value leaves the
    // file as an empty object.
    void storeAccount(const QJsonValue &value)
    {
        QJsonObject file;
        if (!value.isUndefined())
            file.insert(QLatin1String(PreferencesStore::kKeyPrefix) + kAccount, value);
        freshStore(QJsonDocument(file).toJson());
    }

private slots:
    void initTestCase()
    {
        useClientIdentity();
        clearAppData();
    }

    // An invalid QVariant in the last two columns means that the token must be absent. For rows
    // that are not valid these columns are not looked at.
    void authorizedDataFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QVariant>("access");
        QTest::addColumn<QVariant>("renewal");
        QTest::newRow("both tokens") << QByteArray(R"({"access_token":"a","renewal_token":"r"})") << true << QVariant("a") << QVariant("r");
        // No tokens is still a valid record; only a member of the wrong type or a value that is
        // not an object is refused.
        QTest::newRow("neither token") << QByteArray("{}") << true << QVariant() << QVariant();
        QTest::newRow("null tokens") << QByteArray(R"({"access_token":null,"renewal_token":null})") << true << QVariant() << QVariant();
        QTest::newRow("extra members ignored") << QByteArray(R"({"access_token":"a","x":1})") << true << QVariant("a") << QVariant();
        QTest::newRow("access token a number") << QByteArray(R"({"access_token":5})") << false << QVariant() << QVariant();
        QTest::newRow("renewal token an object") << QByteArray(R"({"renewal_token":{}})") << false << QVariant() << QVariant();
        QTest::newRow("not an object") << QByteArray("[1]") << false << QVariant() << QVariant();
    }

    // Reads the record, compares presence and text of each token, then writes it back. Reading
    // accepts a missing member and a null alike, but writing produces null for both.
    void authorizedDataFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(QVariant, access);
        QFETCH(QVariant, renewal);
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        // A document holds either an array or an object, and asking for the wrong one gives an
        // empty result. Without this choice, [1] would be tested as an empty object and accepted.
        const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(DecodingError, AuthorizedData::fromJson(value));
            return;
        }
        const AuthorizedData data = AuthorizedData::fromJson(value);
        // Presence is compared before the text, so the dereferences below happen only for tokens
        // that exist.
        QCOMPARE(data.accessToken.has_value(), access.isValid());
        QCOMPARE(data.renewalToken.has_value(), renewal.isValid());
        if (access.isValid())
            QCOMPARE(*data.accessToken, access.toString());
        if (renewal.isValid())
            QCOMPARE(*data.renewalToken, renewal.toString());
        // Written back with both members, absent ones as null.
        const QJsonObject back = data.toJson();
        QCOMPARE(back.keys(), (QStringList{QStringLiteral("access_token"), QStringLiteral("renewal_token")}));
        QCOMPARE(back.value(QStringLiteral("access_token")).isNull(), !access.isValid());
    }

    // The session and errorLine columns are separate because there are two ways to end without a
    // session: nothing stored, which is silent, and an unusable value, which is logged.
    void load_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("session");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<bool>("errorLine");

        const QByteArray record = QStringLiteral(R"({"access_token":"%1","renewal_token":"r"})").arg(kSecret).toUtf8();
        // A default QJsonValue is null, not undefined, so storeAccount() does write the key, with
        // null as its value.
        QTest::newRow("no value") << QJsonValue() << false << QString() << false;
        QTest::newRow("empty text") << QJsonValue(QString()) << false << QString() << false;
        QTest::newRow("plain JSON record") << QJsonValue(QString::fromUtf8(record)) << true << kSecret << false;
        // Gives a session whose access token is missing; load() compares that as an empty text.
        QTest::newRow("plain record without tokens") << QJsonValue(QStringLiteral("{}")) << true << QString() << false;
        QTest::newRow("protected record") << QJsonValue(protectedForm(record)) << true << kSecret << false;
        // A protected null means that no session was saved. It is readable, so no error line is
        // expected.
        QTest::newRow("protected null") << QJsonValue(protectedForm("null")) << false << QString() << false;
        QTest::newRow("value not a text") << QJsonValue(42) << false << QString() << true;
        QTest::newRow("bad Base64") << QJsonValue(QStringLiteral("%%%not-base64%%%")) << false << QString() << true;
        // A folder of its own: the key's folder is made private (0700), and /tmp must stay open.
        QTemporaryDir otherHome;
        // The key file may vanish with its folder when this function ends, as the row holds the
        // finished text and not the key.
        DataProtection otherUser(otherHome.filePath(QStringLiteral("other-user.key")));
        QTest::newRow("protected by another user") << QJsonValue(protectedForm(record, otherUser)) << false << QString() << true;
        // The closing brace is missing and the secret sits inside, so this row also checks that
        // the error line does not quote the text it failed on.
        QTest::newRow("malformed JSON") << QJsonValue(QStringLiteral("{\"access_token\": \"%1\"").arg(kSecret)) << false << QString()
                                        << true;
        // Unprotecting succeeds here; the failure comes only from the shape of the content.
        QTest::newRow("protected non-object") << QJsonValue(protectedForm("[1,2]")) << false << QString() << true;
        QTest::newRow("access token a number") << QJsonValue(QStringLiteral(R"({"access_token":5,"renewal_token":"r"})")) << false
                                               << QString() << true;
    }

    // One check for each row: the stored value goes in through the file, and the session, the
    // number of error lines and the token given to callers must agree with the row.
    void load()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, session);
        QFETCH(QString, accessToken);
        QFETCH(bool, errorLine);
        storeAccount(stored);

        // Created after storeAccount(), so that only the lines written by loading are counted.
        LogCapture log;
        awaitTask(SettingManager::shared()._getAuthorizedData());
        auto &manager = SettingManager::shared();
        QCOMPARE(manager.authorizedData.has_value(), session);
        if (session)
            QCOMPARE(manager.authorizedData->accessToken.value_or(QString()), accessToken);
        const QStringList lines = log.matching(QStringLiteral("_getAuthorizedData - error = "));
        QCOMPARE(lines.size(), errorLine ? 1 : 0);
        for (const QString &line : log.all())
            QVERIFY2(!line.contains(kSecret), qPrintable(line));
        // The failure leaves no session and none of the token.
        const auto token = awaitTask(manager.getAuthorizedAccessToken());
        // Asked through the public getter as well, since that is where other code gets the token
        // from.
        QCOMPARE(token.value_or(QString()), session ? accessToken : QString());
    }

    // A failed load does not touch the session in memory. The session is set after storeAccount(),
    // which would otherwise reset it.
    void failedLoadKeepsThePreviousSession()
    {
        storeAccount(QJsonValue(QStringLiteral("%%%")));
        SettingManager::shared().authorizedData = AuthorizedData{QStringLiteral("kept"), std::nullopt};
        awaitTask(SettingManager::shared()._getAuthorizedData());
        QCOMPARE(SettingManager::shared().authorizedData->accessToken, std::optional<QString>(QStringLiteral("kept")));
    }

    // Starts from a plain record, loads and saves it, and expects the protected form in the file.
    // The bytes on disk are examined directly, then the session is loaded again through a new
    // store.
    void saveProtectsAndSurvivesARestart()
    {
        storeAccount(QJsonValue(QStringLiteral(R"({"access_token":"%1","renewal_token":"r"})").arg(kSecret)));
        auto &manager = SettingManager::shared();
        awaitTask(manager._getAuthorizedData());
        QVERIFY(manager.authorizedData);
        awaitTask(manager._saveAuthorizedData());
        awaitTask(manager._saveAuthorizedEmail(QStringLiteral("user@example.test")));

        QFile file(preferencesPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        QVERIFY2(!contents.contains(kSecret.toUtf8()), "the token is stored in the clear");
        const QJsonObject object = QJsonDocument::fromJson(contents).object();
        const QString storedAccount = object.value(QStringLiteral("korvessa.keyAuthorizedAccount")).toString();
        // Protected text is Base64 and cannot begin with a brace; a plain record would.
        QVERIFY(!storedAccount.startsWith(QLatin1Char('{')));
        // The e-mail address, unlike the account, is stored as readable text.
        QCOMPARE(object.value(QStringLiteral("korvessa.keyAuthorizedEmail")).toString(), QStringLiteral("user@example.test"));

        // The modes are compared exactly: 0600 for the preferences and the key, 0700 for their
        // folder. A bit too many fails just like one too few.
        QCOMPARE(permissionsOf(preferencesPath()), ownerOnly(false));
        QCOMPARE(permissionsOf(appDataFolder()), ownerOnly(true));
        QCOMPARE(permissionsOf(appDataFolder() + QStringLiteral("/data-protection.key")), ownerOnly(false));

        // A new process reads the file afresh.
        const AuthorizedData before = *manager.authorizedData;
        PreferencesStore::setShared(std::make_unique<PreferencesStore>(preferencesPath()));
        // Without this the comparison below would only see the session still held in memory.
        manager.authorizedData.reset();
        awaitTask(manager._getAuthorizedData());
        QVERIFY(manager.authorizedData);
        QCOMPARE(*manager.authorizedData, before);
        QCOMPARE(awaitTask(manager.getAuthorizedEmail()), std::optional<QString>(QStringLiteral("user@example.test")));
    }

    // No file exists at the start, so even an empty object or a null record written by the save
    // would show.
    void saveWithoutSessionWritesNothing()
    {
        freshStore();
        awaitTask(SettingManager::shared()._saveAuthorizedData());
        QVERIFY(!QFile::exists(preferencesPath()));
    }

    // A file that cannot be parsed counts as empty, but its bytes are moved to a second name
    // first, so that the next save cannot destroy them.
    void damagedPreferencesFileIsKeptAside()
    {
        // Ends in the middle of a string, as a file cut short would.
        const QByteArray damaged = "{\"korvessa.keyAuthorizedAccount\": \"abc";
        freshStore(damaged);
        LogCapture log;
        // This access triggers the reading: the store was built before the log capture, and the
        // line is still caught.
        QVERIFY(PreferencesStore::shared().value(kAccount).isUndefined());
        QCOMPARE(log.matching(QStringLiteral("korvessa.preferences")).size(), 1);

        const QStringList aside = QDir(appDataFolder()).entryList({QStringLiteral("preferences.json.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(appDataFolder() + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);

        // The next write makes a new preferences file and must not set anything aside a second
        // time.
        QVERIFY(awaitTask(PreferencesStore::shared().setString(QStringLiteral("keyAuthorizedEmail"), QStringLiteral("a@b.test"))));
        QVERIFY(QFile::exists(preferencesPath()));
        QCOMPARE(QDir(appDataFolder()).entryList({QStringLiteral("preferences.json.damaged-*")}).size(), 1);
        // freshStore() removes only preferences.json, so the copy has to be deleted here.
        QFile::remove(kept.fileName());
    }

    // The store keeps two things apart, the values in memory and whether the file has them. A set
    // that changes nothing may skip the write only if the last write of it succeeded, and the same
    // goes for a removal.
    void failedWriteKeepsTheValueAndTheNextSetWritesIt()
    {
        QTemporaryDir dir;
        // An ordinary file stands where the store needs a folder, so the write fails for every
        // user, root included, which missing permissions would not achieve.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PreferencesStore store(dir.filePath(QStringLiteral("not-a-folder/preferences.json")));
        QVERIFY(!awaitTask(store.setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), 12)));
        QCOMPARE(store.getInt(QStringLiteral("keyCurrentConnectedElapsedTime")), std::optional<qint64>(12));

        // Memory already holds 12, the file does not: setting it again writes it.
        QVERIFY(blocker.remove());
        QVERIFY(awaitTask(store.setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), 12)));
        // A second store on the same path reads the file itself, so the answer cannot come from
        // the first one's memory.
        QCOMPARE(PreferencesStore(store.filePath()).getInt(QStringLiteral("keyCurrentConnectedElapsedTime")), std::optional<qint64>(12));

        // A value the file holds already is not written again; another value is.
        const auto fileId = [&store] {
            struct stat info {};
            // A save puts a new file in place of the old, so the inode number tells whether one
            // took place: the same number means no write. Zero stands for a file that cannot be
            // found.
            return ::stat(QFile::encodeName(store.filePath()).constData(), &info) == 0 ? info.st_ino : ino_t(0);
        };
        const ino_t written = fileId();
        QVERIFY(written != 0);
        QVERIFY(awaitTask(store.setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), 12)));
        QCOMPARE(fileId(), written);
        QVERIFY(awaitTask(store.setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), 13)));
        QVERIFY(fileId() != written);

        // A removal that could not be written is written by the next removal of that key.
        const QString folder = dir.filePath(QStringLiteral("not-a-folder"));
        // Moves the folder with its good file out of the way and puts the blocking file there
        // again. The file, still holding 13, comes back afterwards.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!awaitTask(store.remove(QStringLiteral("keyCurrentConnectedElapsedTime"))));
        QVERIFY(blocker.remove());
        QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));
        // Memory no longer has the key, but the file does. Treating this as nothing to do would
        // bring the value back at the next start.
        QVERIFY(awaitTask(store.remove(QStringLiteral("keyCurrentConnectedElapsedTime"))));
        QVERIFY(PreferencesStore(store.filePath()).value(QStringLiteral("keyCurrentConnectedElapsedTime")).isUndefined());
    }

    // Each refusal must come as a ProtectionError, so that callers never receive altered or
    // half-read bytes as if they were the content.
    void protectionRejectsTamperingAndOtherKeys()
    {
        QTemporaryDir dir;
        DataProtection mine(dir.filePath(QStringLiteral("mine.key")));
        DataProtection theirs(dir.filePath(QStringLiteral("theirs.key")));
        const QByteArray blob = mine.protect("secret");
        QCOMPARE(mine.unprotect(blob), QByteArray("secret"));
        QVERIFY(mine.protect("secret") != blob); // a fresh nonce every time
        QVERIFY_THROWS_EXCEPTION(ProtectionError, theirs.unprotect(blob));
        QByteArray tampered = blob;
        // Flips the lowest bit of the last byte, the smallest change possible; the length stays
        // the same.
        tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 1);
        QVERIFY_THROWS_EXCEPTION(ProtectionError, mine.unprotect(tampered));
        QVERIFY_THROWS_EXCEPTION(ProtectionError, mine.unprotect("short"));
    }

    // A save that finds the disk full fails and leaves the file as it was; once there is
    // room again the next save writes everything, the value that could not be saved
    // included. Needs a small file system of its own, so root.
    void diskFullDuringASaveLosesNoEarlierValue()
    {
        QTemporaryDir dir;
        const QString mountPoint = dir.path();
        // The user is checked first, so mount is not even tried without root.
        if (::geteuid() != 0
            || QProcess::execute(QStringLiteral("mount"),
                                 {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=256k,mode=700"),
                                  QStringLiteral("tmpfs"), mountPoint})
                != 0)
            QSKIP("a small tmpfs cannot be mounted here (needs root)");
        // Declared after the temporary folder, so it runs before that folder is removed, and
        // before the files and stores below, so those are closed by the time of the unmount. It
        // also runs when a check fails and leaves early.
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });

        const QString path = mountPoint + QStringLiteral("/korvessa/preferences.json");
        {
            // The first store lives only in this block; the one used on the full disk starts again
            // from the file.
            PreferencesStore store(path);
            QVERIFY(awaitTask(store.setString(QStringLiteral("keyAuthorizedEmail"), QStringLiteral("kept@example.test"))));
            QVERIFY(awaitTask(store.setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), 42)));
        }
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray before = saved.readAll();
        saved.close();

        // Fill the file system to the last byte.
        QFile filler(mountPoint + QStringLiteral("/filler"));
        // Unbuffered, so each write reports at once what the file system took. With a buffer the
        // loop could run on after the space was gone.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // Ends at the first short or failed write.
        while (filler.write(block) == block.size()) {
        }
        filler.close();

        PreferencesStore store(path);
        // 16 KiB of text, far more than a full file system can take, so this save has to fail.
        const QString large(16 * 1024, QLatin1Char('v'));
        QVERIFY(!awaitTask(store.setString(QStringLiteral("large"), large)));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), before);
        saved.close();
        // Hidden files are listed too, since a temporary file could have such a name. The one
        // entry is the preferences file.
        QCOMPARE(QDir(mountPoint + QStringLiteral("/korvessa")).entryList(QDir::Files | QDir::Hidden).size(), 1); // no stray temporary file
        QCOMPARE(PreferencesStore(path).getString(QStringLiteral("keyAuthorizedEmail")),
                 std::optional<QString>(QStringLiteral("kept@example.test")));

        QVERIFY(filler.remove());
        // Sets a different key on purpose: a save writes all values in memory, so the large text
        // that failed before gets into the file along with this one.
        QVERIFY(awaitTask(store.setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), 43)));
        PreferencesStore reloaded(path);
        QCOMPARE(reloaded.getString(QStringLiteral("keyAuthorizedEmail")), std::optional<QString>(QStringLiteral("kept@example.test")));
        QCOMPARE(reloaded.getString(QStringLiteral("large")), std::optional<QString>(large));
        QCOMPARE(reloaded.getInt(QStringLiteral("keyCurrentConnectedElapsedTime")), std::optional<qint64>(43));
    }

    // The process killed at any moment of a save: the file on disk is always a whole
    // earlier or later version, never a mix or a stump.
    void killedDuringSavesLeavesAWholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        // Lower than any counter, and equal to the value used when the file has none yet, so the
        // first round passes the comparison either way.
        qint64 lastSeen = -1;
        for (int round = 0; round < 8; ++round) {
            QProcess writer;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Turns the child, which is this same executable, into the endless writer in main().
            env.insert(QStringLiteral("KORVESSA_TEST_PREFERENCES_WRITER"), path);
            writer.setProcessEnvironment(env);
            writer.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(writer.waitForStarted());
            // Only the first round really waits here; from the second on the file is left from
            // before.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000); // the first save is done
            // Moves the kill to a different moment each time, from 20 ms in round 0 to 279 ms in
            // round 7.
            QTest::qWait(20 + 37 * round);
            ::kill(pid_t(writer.processId()), SIGKILL);
            writer.waitForFinished();

            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonParseError error{};
            const QJsonObject saved = QJsonDocument::fromJson(file.readAll(), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            const qint64 counter = saved.value(QStringLiteral("korvessa.counter")).toInteger(-1);
            // The writer counts on from the file, so a smaller number would mean that an older
            // version had come back. Equal is allowed: the writer may die before its first new
            // save.
            QVERIFY(counter >= lastSeen);
            // The full 65536 characters must be there in every version, because the writer saves
            // the padding before it starts to count. The size also makes each save longer and so
            // easier to hit.
            QCOMPARE(saved.value(QStringLiteral("korvessa.padding")).toString().size(), 64 * 1024);
            lastSeen = counter;
        }
        // Guards against a test that proves nothing: at least one counter must have been saved
        // over all rounds.
        QVERIFY(lastSeen > 0);
    }
};

// With KORVESSA_TEST_PREFERENCES_WRITER set, the executable saves to that file over and
// over until it is killed (see killedDuringSavesLeavesAWholeFile).
int main(int argc, char *argv[])
{
    // Both roles need the application object: awaitTask() runs in the writer as well as in the
    // tests.
    QCoreApplication app(argc, argv);
    if (const QString path = qEnvironmentVariable("KORVESSA_TEST_PREFERENCES_WRITER"); !path.isEmpty()) {
        PreferencesStore store(path);
        const QString padding(64 * 1024, QLatin1Char('p'));
        // Must come before the counter, since the test expects the padding in whatever version it
        // finds. The loop after it has no end condition, so the writer never gets to the tests
        // below.
        awaitTask(store.setString(QStringLiteral("padding"), padding));
        // Counting on from what the killed writer before it left.
        for (qint64 counter = store.value(QStringLiteral("counter")).toInteger(0) + 1;; ++counter)
            awaitTask(store.setInt(QStringLiteral("counter"), counter));
    }
    TestSessionStore test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_session_store.moc"
