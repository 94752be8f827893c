#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class Route;

// The modal loading overlay: one process-wide flag and one auto-hide timer.
class LoadingHUD : public QObject {
    Q_OBJECT
public:
    static LoadingHUD &shared();

    static constexpr const char *routeName = "loading_route";

    // Ignored while an overlay is shown: that one keeps its title and its timer.
    static void show(const std::optional<QString> &title = std::nullopt, int hideAfterSeconds = 10);
    // Closes the topmost route if an overlay is shown, then clears the flag and timer.
    static void hide();
    static bool isShowing() { return shared().m_isShowing; }
    // Changes the title of the overlay shown now (none: no title) and starts its
    // auto-hide timer again from hideAfterSeconds. Without an overlay it does nothing.
    static void setTitle(const std::optional<QString> &title, int hideAfterSeconds = 10);

private:
    LoadingHUD() = default;
    void applyTitle();
    void startAutoHide(int seconds);
    bool m_isShowing = false;
    std::optional<QString> m_title;
    QPointer<Route> m_route;
    QPointer<QTimer> m_autoHideTimer;
};

// While it lives: whenever the desktop keyring keeps the program waiting (its prompt for
// a new keyring's password, or to unlock one, is up), the overlay shown says "Waiting for
// the keyring…" and stays as long as the keyring may be waited for; once the keyring
// answers, the overlay has no title again.
class KeyringWaitNotice {
public:
    KeyringWaitNotice();
    ~KeyringWaitNotice();
    KeyringWaitNotice(const KeyringWaitNotice &) = delete;
    KeyringWaitNotice &operator=(const KeyringWaitNotice &) = delete;

private:
    QMetaObject::Connection m_following;
};
