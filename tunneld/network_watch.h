#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

struct nlmsghdr;

namespace tunneld {

// Tells when the machine's network changed under a tunnel: addresses, links and routes of
// the main table (rtnetlink), and a resume from sleep (logind's PrepareForSleep(false) on
// the system bus). Changes come in bursts: "changed" follows a second of quiet.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    // ownInterface: the tunnel's interface now, if any. Its own link, addresses and
    // routes are no change of the network under it: the tunnel makes them itself.
    explicit NetworkWatch(std::function<QString()> ownInterface = {}, QObject *parent = nullptr);
    ~NetworkWatch() override;

signals:
    void changed();
    void resumed();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void readMessages();

    // Whether the message is about the tunnel's own interface.
    bool aboutOwnInterface(const ::nlmsghdr *header, const QString &own);

    std::function<QString()> m_ownInterface;
    int m_ownIndex = 0; // the tunnel interface's index when last seen
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_quiet;
};

} // namespace tunneld
