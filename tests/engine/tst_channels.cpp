/*
 * Runs the method and event channels of the engine in one process, with handler and caller sharing
 * one Messenger. The method tests send calls through awaitTask and look at the answer, at the
 * moment the handler runs and at the exception that comes back. The event tests either keep the
 * EventSink given to the stream handler, so that the test decides when events are sent, or let the
 * producer send at once. Each test builds its own Messenger and channel, so no handler carries
 * over.
 */
#include "engine/event_channel.h"
#include "engine/method_channel.h"

#include "test_support.h"

#include <QCoroTask>
#include <QtTest>

using namespace engine;

class TestChannels : public QObject {
    Q_OBJECT

private slots:
    void methodCallAnswers()
    {
        Messenger messenger;
        MethodChannel channel(&messenger, QStringLiteral("test/echo"));
        // Echoing both inputs in one map lets the checks tell a lost method name from lost
        // arguments, and the nested map shows that structured values survive both directions.
        channel.setMethodCallHandler([](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
            co_return QVariantMap{{QStringLiteral("method"), method}, {QStringLiteral("arguments"), arguments}};
        });
        const QVariantMap answer = awaitTask(channel.invokeMethod(QStringLiteral("ping"), QVariantMap{{QStringLiteral("n"), 3}})).toMap();
        QCOMPARE(answer.value(QStringLiteral("method")).toString(), QStringLiteral("ping"));
        QCOMPARE(answer.value(QStringLiteral("arguments")).toMap().value(QStringLiteral("n")).toInt(), 3);
    }

    void callCompletesOnlyAfterTheCallerReturns()
    {
        Messenger messenger;
        MethodChannel channel(&messenger, QStringLiteral("test/order"));
        bool handled = false;
        channel.setMethodCallHandler([&handled](const QString &, const QVariant &) -> QCoro::Task<QVariant> {
            handled = true;
            co_return true;
        });
        auto task = channel.invokeMethod(QStringLiteral("x"));
        // The handler sets the flag as its first act, so false here proves that invokeMethod
        // returned before the handler ran.
        QVERIFY(!handled);
        // A QCoro task can be moved but not copied, so the named task is handed over to the wait.
        QVERIFY(awaitTask(std::move(task)).toBool());
        QVERIFY(handled);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("registerHandler");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("expected");
        // The method name plays no part in this row, as no handler is there to look at it.
        QTest::newRow("no handler on the channel") << false << "any"
                                                   << "missing";
        QTest::newRow("method not implemented") << true << "unknown"
                                                << "missing";
        QTest::newRow("platform error") << true << "fail"
                                        << "platform";
    }

    void failures()
    {
        QFETCH(bool, registerHandler);
        QFETCH(QString, method);
        QFETCH(QString, expected);
        Messenger messenger;
        MethodChannel channel(&messenger, QStringLiteral("test/failures"));
        if (registerHandler) {
            // Without a co_ keyword this lambda is a plain function, so it throws while being
            // called and not through a task; the channel has to carry that throw to the caller
            // too.
            channel.setMethodCallHandler([](const QString &m, const QVariant &) -> QCoro::Task<QVariant> {
                if (m == QLatin1String("fail"))
                    throw PlatformException(QStringLiteral("E42"), QStringLiteral("went wrong"));
                throw MethodNotImplemented{};
            });
        }
        QString outcome;
        try {
            awaitTask(channel.invokeMethod(method));
            // No row expects this word, so a call that wrongly succeeds fails at the final
            // comparison.
            outcome = QStringLiteral("answer");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code, QStringLiteral("E42"));
            QCOMPARE(e.message, QStringLiteral("went wrong"));
            outcome = QStringLiteral("platform");
        } catch (const MissingPluginException &e) {
            QCOMPARE(e.channel, QStringLiteral("test/failures"));
            QCOMPARE(e.method, method);
            outcome = QStringLiteral("missing");
        }
        QCOMPARE(outcome, expected);
    }

    void eventChannelBroadcastsAndCancels()
    {
        Messenger messenger;
        EventChannel channel(&messenger, QStringLiteral("test/events"));
        int listens = 0, cancels = 0;
        // Empty until the producer starts, so it may be dereferenced only after the first listen
        // call has filled it.
        std::optional<EventSink> sink;
        channel.setStreamHandler({[&](const QVariant &, EventSink s) {
                                      ++listens;
                                      sink = s;
                                  },
                                  [&](const QVariant &) { ++cancels; }});

        QObject first, second;
        QVariantList firstGot, secondGot;
        QStringList errors;
        const int a = channel.listen(
            &first, [&](const QVariant &v) { firstGot.append(v); }, [&](const PlatformException &e) { errors.append(e.code); });
        {
            auto *shortLived = new QObject;
            channel.listen(shortLived, [&](const QVariant &v) { secondGot.append(v); });
            QCOMPARE(listens, 1); // the producer starts once for all listeners
            sink->success(QStringLiteral("connecting"));
            delete shortLived; // its subscription ends with it
        }
        sink->success(QStringLiteral("connected"));
        sink->error(QStringLiteral("E1"), QStringLiteral("tunnel failed"));
        QCOMPARE(firstGot, (QVariantList{QStringLiteral("connecting"), QStringLiteral("connected")}));
        QCOMPARE(secondGot, (QVariantList{QStringLiteral("connecting")}));
        QCOMPARE(errors, QStringList{QStringLiteral("E1")});
        // One listener is gone and an error was sent, yet the stream goes on because the first
        // listener remains; removing that last one cancels it.
        QCOMPARE(cancels, 0);
        channel.cancel(a);
        QCOMPARE(cancels, 1);
        sink->success(QStringLiteral("late"));
        QCOMPARE(firstGot.size(), 2);
        Q_UNUSED(second);
    }

    void listenerBeforeProducerStillReceives()
    {
        Messenger messenger;
        EventChannel channel(&messenger, QStringLiteral("test/late-producer"));
        QObject context;
        QVariantList got;
        channel.listen(&context, [&](const QVariant &v) { got.append(v); });
        // The producer sends 1 from inside its listen callback and the check follows at once, so
        // starting it for the waiting listener and delivering the value both have to happen within
        // setStreamHandler.
        channel.setStreamHandler({[](const QVariant &, EventSink s) { s.success(1); }, {}});
        QCOMPARE(got, QVariantList{1});
    }
};

QTEST_GUILESS_MAIN(TestChannels)
#include "tst_channels.moc"
