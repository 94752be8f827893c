#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace tunneld {

// Tells when the machine's network changed under a tunnel: addresses, links and routes of
// the main table (rtnetlink), and a resume from sleep (logind's PrepareForSleep(false) on
// the system bus). Changes come in bursts: "changed" follows a second of quiet.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    explicit NetworkWatch(QObject *parent = nullptr);
    ~NetworkWatch() override;

signals:
    void changed();
    void resumed();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void readMessages();

    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_quiet;
};

} // namespace tunneld
