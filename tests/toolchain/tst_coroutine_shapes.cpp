// How g++ 12.2 (Debian 12's compiler) builds QCoro 0.8 coroutines, shape by shape, with
// every object of the awaited results counted, so that one destroyed twice, used after its
// end or never destroyed shows. Each shape runs twice: with the awaited tasks suspending
// on a timer, as the program's do, and with them finishing without suspending.
//
// What it finds: every shape in `sound` is built right, the ones once thought harmful
// included ((co_await task).member(), co_return co_await f(std::move(x)), QStringLiteral in
// an awaited call, co_await as an argument or as a plain statement). The one shape g++ 12.2
// gets wrong is a co_await in the condition of an if, while, do, for or switch, in a
// coroutine that declares no variable in any block around that statement (parameters do not
// count; a variable the statement declares in its own init-statement or condition does):
// with suspending tasks the coroutine resumes a destroyed frame and the process dies in
// coroutine_handle::resume(), without suspending the awaited task's frame is never freed.
// `faultyInCondition` shows it, each row in a child process of its own. Hence the rule that
// scripts/check-coroutines keeps: a co_await in such parentheses only initialises a variable
// declared there. The same test holds a second fault of g++ 12.2's, an awaiter with members
// built in place inside the co_await (its members are destroyed twice), and
// `returnOfNonLocal` what QCoro 0.8's co_return does to a member: it moves from it.

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <coroutine>
#include <optional>
#include <set>
#include <stdexcept>

#include <sys/resource.h>

namespace {

std::set<const void *> live;
int faults = 0;
bool suspending = true;

struct Tracked {
    int value = 7;
    QString text = QStringLiteral("a text long enough to live on the heap");

    explicit Tracked(int v = 7) : value(v) { live.insert(this); }
    Tracked(const Tracked &other) : value(other.value), text(other.text)
    {
        expectLive(&other);
        live.insert(this);
    }
    Tracked(Tracked &&other) noexcept : value(other.value), text(std::move(other.text))
    {
        expectLive(&other);
        live.insert(this);
    }
    Tracked &operator=(const Tracked &) = delete;
    ~Tracked()
    {
        if (live.erase(this) == 0)
            ++faults;
    }
    static void expectLive(const void *object)
    {
        if (live.count(object) == 0)
            ++faults;
    }
    int get() const
    {
        expectLive(this);
        return value;
    }
    bool positive() const { return get() > 0; }
    explicit operator bool() const { return positive(); }
};

QCoro::Task<> settle()
{
    if (!suspending)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
}

QCoro::Task<Tracked> makeTracked(int value = 5)
{
    co_await settle();
    co_return Tracked(value);
}

QCoro::Task<Tracked> passOn(Tracked tracked)
{
    co_await settle();
    co_return tracked;
}

QCoro::Task<int> valueOf(Tracked tracked)
{
    co_await settle();
    co_return tracked.get();
}

QCoro::Task<int> valueOfRef(const Tracked &tracked)
{
    co_await settle();
    co_return tracked.get();
}

QCoro::Task<bool> yes()
{
    co_await settle();
    co_return true;
}

QCoro::Task<std::optional<bool>> nothing()
{
    co_await settle();
    co_return std::nullopt;
}

QCoro::Task<QVariant> aMap()
{
    co_await settle();
    co_return QVariantMap{{QStringLiteral("key"), QStringLiteral("a value long enough to live on the heap")}};
}

QCoro::Task<QString> echo(QString text)
{
    co_await settle();
    co_return text;
}

struct Link {
    virtual ~Link() = default;
    virtual QCoro::Task<Tracked> request(Tracked tracked) = 0;
};
struct LastLink : Link {
    QCoro::Task<Tracked> request(Tracked tracked) override { return passOn(std::move(tracked)); }
};
struct MiddleLink : Link {
    Link *next;
    explicit MiddleLink(Link *n) : next(n) {}
    QCoro::Task<Tracked> request(Tracked tracked) override { co_return co_await next->request(std::move(tracked)); }
};

int plainValue(int value)
{
    return value;
}
int trackedValue(const Tracked &tracked)
{
    return tracked.get();
}

// Shapes g++ 12.2 builds right. Each returns 1; the parameter is only there to be counted
// with the coroutine's frame, as in the faulty shapes.
QCoro::Task<int> memberOfAwaited(Tracked)
{
    auto making = makeTracked(1);
    co_return (co_await making).get();
}
QCoro::Task<int> memberOfAwaitedCall(Tracked)
{
    co_return (co_await makeTracked(1)).get();
}
QCoro::Task<int> mapOfAwaited(Tracked)
{
    co_return int((co_await aMap()).toMap().size());
}
QCoro::Task<int> valueOrOfAwaited(Tracked)
{
    auto asking = nothing();
    const bool answer = (co_await asking).value_or(true);
    co_return answer ? 1 : 0;
}
QCoro::Task<Tracked> returnAwaitMoved(Tracked tracked)
{
    co_return co_await passOn(std::move(tracked));
}
QCoro::Task<int> returnAwaitMovedParameter(Tracked)
{
    co_return (co_await returnAwaitMoved(Tracked(1))).get();
}
QCoro::Task<int> returnAwaitThroughLinks(Tracked)
{
    LastLink last;
    MiddleLink middle(&last);
    MiddleLink first(&middle);
    co_return (co_await first.request(Tracked(1))).get();
}
QCoro::Task<int> plainStatementTemporary(Tracked)
{
    co_await valueOf(Tracked(1));
    co_await valueOfRef(Tracked(1));
    co_return 1;
}
QCoro::Task<int> autoFromCall(Tracked)
{
    auto value = co_await valueOf(Tracked(1));
    co_return value;
}
QCoro::Task<int> stringLiteralInCall(Tracked)
{
    co_await echo(QStringLiteral("a literal"));
    co_return int((co_await echo(QStringLiteral("x") + QStringLiteral("y"))).size()) - 1;
}
QCoro::Task<int> asArgument(Tracked)
{
    co_return plainValue(co_await valueOf(Tracked(1))) * trackedValue(co_await makeTracked(1));
}
QCoro::Task<int> inTernary(Tracked)
{
    co_return (co_await yes()) ? 1 : 0;
}
QCoro::Task<int> twoInOneExpression(Tracked)
{
    co_return co_await valueOf(Tracked(2)) - co_await valueOf(Tracked(1));
}
QCoro::Task<int> declaredInInitStatement(Tracked)
{
    if (const bool answer = co_await yes(); answer)
        co_return 1;
    co_return 0;
}
QCoro::Task<int> declaredInCondition(Tracked)
{
    while (const Tracked tracked = co_await makeTracked(1))
        co_return tracked.get();
    co_return 0;
}
QCoro::Task<int> conditionWithLocalAround(Tracked)
{
    int found = 0;
    if ((co_await makeTracked(1)).positive()) // g++ 12 shape, on purpose
        co_return found + 1;
    co_return found;
}

// The faulty shape: no variable declared around the statement. Each would return 1. The
// parameter, kept in the coroutine's frame, shows a frame that is never freed.
QCoro::Task<int> inIf(Tracked)
{
    if ((co_await makeTracked(1)).positive()) // g++ 12 shape, on purpose
        co_return 1;
    co_return 0;
}
QCoro::Task<int> inWhile(Tracked)
{
    while ((co_await makeTracked(1)).positive()) // g++ 12 shape, on purpose
        co_return 1;
    co_return 0;
}
QCoro::Task<int> inSwitch(Tracked)
{
    switch ((co_await makeTracked(1)).get()) { // g++ 12 shape, on purpose
    case 1: co_return 1;
    default: break;
    }
    co_return 0;
}
QCoro::Task<int> inFor(Tracked)
{
    for (; (co_await makeTracked(1)).positive();) // g++ 12 shape, on purpose
        co_return 1;
    co_return 0;
}
QCoro::Task<int> inDoWhile(Tracked)
{
    do {
    } while (!(co_await makeTracked(1)).positive()); // g++ 12 shape, on purpose
    co_return 1;
}
struct Holder {
    QCoro::Task<Tracked> pending = makeTracked(1);
    QCoro::Task<int> awaitPending(Tracked)
    {
        if ((co_await pending).positive()) // g++ 12 shape, on purpose
            co_return 1;
        co_return 0;
    }
};
QCoro::Task<int> inIfMemberTask(Tracked)
{
    Holder holder;
    co_return co_await holder.awaitPending(Tracked(1));
}

// An awaiter with a member that has a destructor, written as a temporary inside the
// co_await: g++ 12.2 destroys the member twice. Declared in a statement of its own first,
// it is right.
struct TrackedAwaiter {
    Tracked tracked;
    bool await_ready() const noexcept { return !suspending; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QTimer::singleShot(1, [waiting] { waiting.resume(); });
    }
    int await_resume() const { return tracked.get(); }
};
QCoro::Task<int> temporaryAwaiter(Tracked)
{
    co_return co_await TrackedAwaiter{Tracked(1)}; // g++ 12 shape, on purpose
}
QCoro::Task<int> declaredAwaiter(Tracked)
{
    TrackedAwaiter awaiter{Tracked(1)};
    co_return co_await awaiter;
}

// What co_return does to a value that is not a local of the coroutine: QCoro 0.8's
// return_value(U &&) takes a non-const lvalue as a forwarding reference and moves from it,
// so the member is left empty. A const local copy is returned without touching the member.
struct Keeper {
    QString kept = QStringLiteral("a text long enough to live on the heap");
    QCoro::Task<QString> giveMember()
    {
        co_await settle();
        co_return kept;
    }
    QCoro::Task<QString> giveCopy()
    {
        co_await settle();
        const QString copy = kept;
        co_return copy;
    }
};

using Shape = QCoro::Task<int> (*)(Tracked);

const std::map<QString, Shape> faultyShapes{
    {QStringLiteral("if"), inIf},
    {QStringLiteral("while"), inWhile},
    {QStringLiteral("switch"), inSwitch},
    {QStringLiteral("for"), inFor},
    {QStringLiteral("do"), inDoWhile},
    {QStringLiteral("if, a member task"), inIfMemberTask},
    {QStringLiteral("a temporary awaiter with a member"), temporaryAwaiter},
};

// Runs a shape to its end; false when it did not return 1, or an object was used after its
// end, destroyed twice or left alive.
bool runsRight(Shape shape)
{
    faults = 0;
    live.clear();
    std::optional<int> result;
    {
        QEventLoop loop;
        auto runner = [](Shape s, std::optional<int> &r, QEventLoop &l) -> QCoro::Task<> {
            auto running = s(Tracked(1));
            const int value = co_await running;
            r = value;
            l.quit();
        }(shape, result, loop);
        if (!result) {
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    QCoreApplication::processEvents();
    return result == 1 && faults == 0 && live.empty();
}

const char shapeVariable[] = "KORVESSA_COROUTINE_SHAPE";
const char suspendingVariable[] = "KORVESSA_COROUTINE_SUSPENDING";

} // namespace

class TstCoroutineShapes : public QObject {
    Q_OBJECT

private slots:
    void sound_data();
    void sound();
    void faultyInCondition_data();
    void faultyInCondition();
    void returnOfNonLocal_data();
    void returnOfNonLocal();
};

void TstCoroutineShapes::sound_data()
{
    QTest::addColumn<bool>("suspend");
    QTest::addColumn<Shape>("shape");
    const std::pair<const char *, Shape> shapes[] = {
        {"(co_await task).member()", memberOfAwaited},
        {"(co_await f()).member()", memberOfAwaitedCall},
        {"(co_await f()).toMap()", mapOfAwaited},
        {"(co_await task).value_or()", valueOrOfAwaited},
        {"co_return co_await f(std::move(parameter))", returnAwaitMovedParameter},
        {"co_return co_await through virtual links", returnAwaitThroughLinks},
        {"co_await f(temporary); as a statement", plainStatementTemporary},
        {"auto v = co_await f(temporary)", autoFromCall},
        {"QStringLiteral in the awaited call", stringLiteralInCall},
        {"co_await as a function's argument", asArgument},
        {"co_await in a ternary's condition", inTernary},
        {"two co_await in one expression", twoInOneExpression},
        {"if (T v = co_await f(); v), nothing else declared", declaredInInitStatement},
        {"while (T v = co_await f()), nothing else declared", declaredInCondition},
        {"if (co_await f()) with a local around it", conditionWithLocalAround},
        {"an awaiter with a member, declared first", declaredAwaiter},
    };
    for (const auto &[name, shape] : shapes) {
        QTest::addRow("%s, suspending", name) << true << shape;
        QTest::addRow("%s, not suspending", name) << false << shape;
    }
}

void TstCoroutineShapes::sound()
{
    QFETCH(bool, suspend);
    QFETCH(Shape, shape);
    suspending = suspend;
    QVERIFY(runsRight(shape));
}

void TstCoroutineShapes::faultyInCondition_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("suspend");
    for (const auto &[name, shape] : faultyShapes) {
        QTest::addRow("%s, suspending", qPrintable(name)) << name << true;
        QTest::addRow("%s, not suspending", qPrintable(name)) << name << false;
    }
}

void TstCoroutineShapes::faultyInCondition()
{
    QFETCH(QString, shape);
    QFETCH(bool, suspend);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(shapeVariable), shape);
    environment.insert(QString::fromLatin1(suspendingVariable), suspend ? QStringLiteral("1") : QStringLiteral("0"));
    // The leak, when it is one, is what the child reports: the sanitizer build's own leak
    // check is for the program.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(10000));
    const QByteArray output = child.readAll(); // a crash's report, expected here
    QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 2, "the child does not know the shape");
    const bool right = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (right)
        qInfo().noquote() << output;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12 && __GNUC_MINOR__ <= 2
    QVERIFY2(!right, "g++ 12.2 built this shape right after all: the rule in scripts/check-coroutines may be wider than needed");
#else
    if (right)
        QSKIP("this compiler builds the shape right");
    QFAIL("this compiler, too, gets the shape wrong");
#endif
}

void TstCoroutineShapes::returnOfNonLocal_data()
{
    QTest::addColumn<bool>("member");
    QTest::newRow("co_return member;") << true;
    QTest::newRow("co_return constLocalCopy;") << false;
}

void TstCoroutineShapes::returnOfNonLocal()
{
    QFETCH(bool, member);
    suspending = true;
    Keeper keeper;
    const QString before = keeper.kept;
    std::optional<QString> given;
    {
        QEventLoop loop;
        auto runner = [](Keeper &k, bool m, std::optional<QString> &g, QEventLoop &l) -> QCoro::Task<> {
            auto giving = m ? k.giveMember() : k.giveCopy();
            QString value = co_await giving;
            g = value;
            l.quit();
        }(keeper, member, given, loop);
        if (!given) {
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    QVERIFY(given);
    QCOMPARE(*given, before);
    if (!member) {
        QCOMPARE(keeper.kept, before);
        return;
    }
    QVERIFY2(keeper.kept.isEmpty(), "co_return of a member no longer moves from it: the const-copy rule may be relaxed for this QCoro");
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(shapeVariable)) {
        // The crash is the point: no core file of it.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        QCoreApplication app(argc, argv);
        suspending = qEnvironmentVariableIntValue(suspendingVariable) != 0;
        const auto found = faultyShapes.find(qEnvironmentVariable(shapeVariable));
        if (found == faultyShapes.end())
            return 2;
        return runsRight(found->second) ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    TstCoroutineShapes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_coroutine_shapes.moc"
