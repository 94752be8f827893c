#pragma once

#include "ui/controller.h"

#include <QCoroTask>

class SplashController : public Controller {
    Q_OBJECT
public:
    // Prepares the session a second time (the start-up already did once).
    QCoro::Task<> prepare();
};
