#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <exception>
#include <optional>

// Collects every log line written while it lives, as "category: message".
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    QStringList all() const { return lines(); }
    QStringList matching(const QString &needle) const
    {
        QStringList out;
        for (const QString &line : lines())
            if (line.contains(needle))
                out.append(line);
        return out;
    }
    int indexOf(const QString &needle) const
    {
        for (int i = 0; i < lines().size(); ++i)
            if (lines().at(i).contains(needle))
                return i;
        return -1;
    }

    // The first of the start-up's "step N:" lines that is not in the order the steps run
    // (0 when all are): the root view (step 10) comes before the session's steps, which
    // wait for its first frame so that a keyring's prompt comes after the window.
    int startupStepOutOfOrder() const
    {
        int previous = -1;
        for (const int step : {1, 2, 3, 4, 5, 6, 10, 7, 8, 9}) {
            const int at = indexOf(QStringLiteral("step %1:").arg(step));
            if (at <= previous)
                return step;
            previous = at;
        }
        return 0;
    }

private:
    // Static because Qt takes a plain function pointer as its message handler, which cannot carry
    // an object along.
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        lines().append(QString::fromLatin1(context.category ? context.category : "default") + QStringLiteral(": ") + message);
    }
    QtMessageHandler m_previous = nullptr;
};

// The organisation and application names the client runs under, which place its files.
inline void useClientIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvessa VPN"));
}

// The folder preferences.json lives in for this test's home.
inline QString appDataFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Korvessa/Korvessa VPN");
}

inline void clearAppData()
{
    QDir(appDataFolder()).removeRecursively();
}

// Runs the event loop until task ends and returns its value or rethrows its exception.
// (QCoro::waitFor never returns when the task throws.)
template<typename T> T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    // The state comes in as parameters, not captures: a coroutine keeps its parameters in its
    // frame, while this temporary lambda is gone at the end of the statement.
    auto runner = [](QCoro::Task<T> t, std::optional<T> &r, std::exception_ptr &e, bool &d, QEventLoop &l) -> QCoro::Task<> {
        try {
            T value = co_await t;
            r.emplace(std::move(value));
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
        l.quit();
    }(std::move(task), result, error, done, loop);
    // A task that never suspends is done by now. Its quit came before exec() and would not count,
    // so entering the loop would wait out the whole timeout.
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (error)
        std::rethrow_exception(error);
    if (!done)
        throw std::runtime_error("the task did not finish in time");
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<> task, int timeoutMs = 30000)
{
    awaitTask(
        [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await t;
            co_return true;
        }(std::move(task)),
        timeoutMs);
}
