/*
 * Relays the shared connection owner's display changes and counts each prepare() before forwarding
 * it.
 */
#include "screen/home/home_controller.h"

HomeController::HomeController()
{
    connect(&connection(), &ConnectionController::displayObjectChanged, this, &HomeController::displayObjectChanged);
}

QCoro::Task<> HomeController::prepare()
{
    ++m_prepareCount;
    return connection().prepare();
}
