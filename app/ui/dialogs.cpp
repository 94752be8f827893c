/*
 * Fills in dialog requests and shows each one as a modal route on the Navigator's stack. The two
 * alert helpers build a DialogRequest and pass it to showDialog, and the buttons end in dismiss()
 * or confirm(), which pop the route.
 */
#include "ui/dialogs.h"

#include "base/my_localization.h"
#include "ui/common_utils.h"
#include "ui/navigator.h"

namespace {
const QUrl kDialogSource(QStringLiteral("qrc:/qt/qml/Korvessa/App/ui/MessageDialog.qml"));
} // namespace

void showDialog(DialogRequest *request)
{
    QQmlEngine::setObjectOwnership(request, QQmlEngine::CppOwnership);
    // showModal runs up to its first co_await before returning, so the new route is already on top
    // when top() is read below. Dropping the task does not cancel the wait.
    auto task = Navigator::shared().showModal(QStringLiteral("dialog_route"), Route::Dialog, kDialogSource,
                                              {{QStringLiteral("request"), QVariant::fromValue(request)}});
    // The request lives as long as its route.
    if (Route *route = Navigator::shared().top())
        request->setParent(route);
    Q_UNUSED(task);
}

void DialogRequest::dismiss()
{
    if (m_answered)
        return;
    m_answered = true;
    Navigator::shared().back();
}

void DialogRequest::confirm()
{
    if (m_answered)
        return;
    m_answered = true;
    // Moved to a local so the call does not depend on the request, which is deleted with its
    // route. Running it after back() lets the callback push a route of its own without that back()
    // closing it.
    auto callback = std::move(onConfirm);
    Navigator::shared().back();
    if (callback)
        callback();
}

void showAlertDialogOneButton_1(const QString &message)
{
    auto *request = new DialogRequest;
    request->title = translate(QStringLiteral("Message"));
    request->message = message;
    request->cancelText = translate(QStringLiteral("Close"));
    showDialog(request);
}

void showAlertDialogTwoButton(const QString &message, const QString &confirmText, std::function<void()> onConfirm,
                              const TextStyle &confirmStyle, const QString &cancelText, const QString &title)
{
    auto *request = new DialogRequest;
    request->title = title;
    request->message = message;
    request->cancelText = cancelText;
    request->confirmText = confirmText;
    request->confirmStyle = confirmStyle;
    request->onConfirm = std::move(onConfirm);
    showDialog(request);
}
