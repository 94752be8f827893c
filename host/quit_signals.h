#pragma once

#include <QObject>

class QSocketNotifier;

namespace host {

// SIGINT, SIGTERM and SIGHUP (Ctrl-C in a terminal, a logout, `kill`) end the client as
// closing its window does: the window goes, the engine shuts down and the process exits
// with 0, instead of dying mid-frame or finding its display gone underneath it.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace host
