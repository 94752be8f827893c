#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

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

private:
    LoadingHUD() = default;
    bool m_isShowing = false;
    QPointer<QTimer> m_autoHideTimer;
};
