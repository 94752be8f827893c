#pragma once

#include <QString>

// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications). Sent without waiting: a desktop without that service,
// or without a session bus, simply shows nothing.
class DesktopNotifier {
public:
    static DesktopNotifier &shared();

    void notify(const QString &summary, const QString &body = {});

private:
    bool m_toldNoService = false;
};
