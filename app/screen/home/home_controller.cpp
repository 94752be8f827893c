#include "screen/home/home_controller.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHome, "korvessa.home")

QCoro::Task<> HomeController::prepare()
{
    ++m_prepareCount;
    qCDebug(lcHome) << "HomeController prepare";
    co_return;
}
