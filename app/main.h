#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>

// The application module's entry point. The engine creates it once it has loaded the
// module; it then runs the start-up sequence from the event loop.
class AppEntryPoint : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(Main)
    Q_PROPERTY(QStringList arguments MEMBER m_arguments)
public:
    using QObject::QObject;
    void classBegin() override {}
    void componentComplete() override;

    const QStringList &arguments() const { return m_arguments; }

private:
    QStringList m_arguments;
};

// The ten start-up steps, in order; each is written to the "korvessa.startup" log. A step
// that fails is named there on one line, and the window shows a page saying that the
// program could not start instead of the root view; closing it ends the program.
// startHidden: started at login, the window stays in the panel until asked for.
QCoro::Task<> runStartupSequence(QQmlEngine *engine, bool startHidden = false);
