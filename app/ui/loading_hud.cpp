/*
 * Shows one loading overlay at a time as a modal route and takes it down again on hide() or when
 * its single-shot timer runs out. Both ways go through hide(), which resets the flag and timer for
 * the next show().
 */
#include "ui/loading_hud.h"

#include "ui/navigator.h"

LoadingHUD &LoadingHUD::shared()
{
    static LoadingHUD *hud = new LoadingHUD;
    return *hud;
}

void LoadingHUD::show(const std::optional<QString> &title, int hideAfterSeconds)
{
    LoadingHUD &hud = shared();
    if (hud.m_isShowing)
        return;
    hud.m_isShowing = true;
    QVariantMap properties;
    if (title)
        properties.insert(QStringLiteral("title"), *title);
    auto task = Navigator::shared().showModal(QString::fromLatin1(routeName), Route::Overlay,
                                              QUrl(QStringLiteral("qrc:/qt/qml/Korvessa/App/ui/LoadingOverlay.qml")), properties);
    Q_UNUSED(task);

    delete hud.m_autoHideTimer;
    auto *timer = new QTimer(&hud);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, &hud, [] { hide(); });
    // Seconds to milliseconds: the default 10 gives 10000.
    timer->start(hideAfterSeconds * 1000);
    hud.m_autoHideTimer = timer;
}

void LoadingHUD::hide()
{
    LoadingHUD &hud = shared();
    if (hud.m_isShowing)
        Navigator::shared().back();
    hud.m_isShowing = false;
    if (hud.m_autoHideTimer) {
        hud.m_autoHideTimer->stop();
        // hide() may be running inside this timer's own timeout signal, so deletion waits for the
        // event loop.
        hud.m_autoHideTimer->deleteLater();
        hud.m_autoHideTimer = nullptr;
    }
}
