/*
 * Relays the connection owner's display changes as its own signal, and counts each prepare()
 * before returning the owner's task.
 */
#include "screen/home/home_controller.h"

HomeController::HomeController(ConnectionController &connection) : m_connection(connection)
{
    connect(&m_connection, &ConnectionController::displayObjectChanged, this, &HomeController::displayObjectChanged);
}

QCoro::Task<> HomeController::prepare()
{
    ++m_prepareCount;
    return connection().prepare();
}
