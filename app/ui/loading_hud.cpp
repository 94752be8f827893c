/*
 * Shows one loading overlay as a route on the Navigator's stack, with a single timer that hides it
 * if nobody else does. The shared object's flag, title, route and timer go together: show sets
 * them, setTitle renews title and timer, hide clears them. KeyringWaitNotice drives setTitle from
 * the keyring's waiting signal, so it changes an overlay that is already up and never opens one.
 */
#include "ui/loading_hud.h"

#include "base/my_localization.h"
#include "storage/data_protection_key.h"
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
    hud.m_title = title;
    QVariantMap properties;
    if (title)
        properties.insert(QStringLiteral("title"), *title);
    auto task = Navigator::shared().showModal(QString::fromLatin1(routeName), Route::Overlay,
                                              QUrl(QStringLiteral("qrc:/qt/qml/Korvessa/App/ui/LoadingOverlay.qml")), properties);
    // A QCoro task starts at once and runs on without its handle, so the route is already pushed
    // and dropping task does not close it.
    Q_UNUSED(task);
    // The route is on top now; its item comes when QML has made it.
    hud.m_route = Navigator::shared().top();
    if (hud.m_route)
        connect(hud.m_route.data(), &Route::itemChanged, &hud, &LoadingHUD::applyTitle);
    hud.startAutoHide(hideAfterSeconds);
}

void LoadingHUD::setTitle(const std::optional<QString> &title, int hideAfterSeconds)
{
    LoadingHUD &hud = shared();
    if (!hud.m_isShowing)
        return;
    hud.m_title = title;
    hud.applyTitle();
    hud.startAutoHide(hideAfterSeconds);
}

void LoadingHUD::applyTitle()
{
    if (m_route && m_route->item())
        m_route->item()->setProperty("title", m_title.value_or(QString()));
}

void LoadingHUD::startAutoHide(int seconds)
{
    // Replacing the timer drops the earlier deadline, so only the latest one counts; the first
    // time the pointer is null and delete does nothing.
    delete m_autoHideTimer;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [] { hide(); });
    timer->start(seconds * 1000);
    m_autoHideTimer = timer;
}

void LoadingHUD::hide()
{
    LoadingHUD &hud = shared();
    if (hud.m_isShowing)
        Navigator::shared().back();
    hud.m_isShowing = false;
    hud.m_title.reset();
    if (hud.m_route)
        disconnect(hud.m_route.data(), nullptr, &hud, nullptr);
    hud.m_route = nullptr;
    if (hud.m_autoHideTimer) {
        hud.m_autoHideTimer->stop();
        // hide may be running from this timer's own timeout, so the timer must not be deleted on
        // the spot.
        hud.m_autoHideTimer->deleteLater();
        hud.m_autoHideTimer = nullptr;
    }
}

KeyringWaitNotice::KeyringWaitNotice()
{
    DataProtectionKey &key = DataProtectionKey::currentUser();
    const auto follow = [](bool waiting) {
        if (!waiting) {
            LoadingHUD::setTitle(std::nullopt);
            return;
        }
        // As long as the attempt may wait for the keyring, and a little more.
        const auto limit = std::chrono::duration_cast<std::chrono::seconds>(DataProtectionKey::currentUser().timeLimit());
        LoadingHUD::setTitle(translate(QStringLiteral("Waiting for the keyring…")), int(limit.count()) + 5);
    };
    m_following = QObject::connect(&key, &DataProtectionKey::waitingForKeyringChanged, &LoadingHUD::shared(), follow);
    // The wait may have begun before the connection was made, and then no signal would tell of it.
    if (key.isWaitingForKeyring())
        follow(true);
}

KeyringWaitNotice::~KeyringWaitNotice()
{
    QObject::disconnect(m_following);
}
