#pragma once

#include "utils/controller.h"

#include <QCoroTask>

// The home screen's controller: locations, tunnel stage and the elapsed-time clock.
class HomeController : public Controller {
    Q_OBJECT
public:
    // Loads the locations and starts following the tunnel's stage.
    QCoro::Task<> prepare();
    int prepareCount() const { return m_prepareCount; }

private:
    int m_prepareCount = 0;
};
