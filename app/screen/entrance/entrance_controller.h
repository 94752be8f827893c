#pragma once

#include "utils/controller.h"

// The sign-in screen's controller. Its fields stay empty until a sign-in.
class EntranceController : public Controller {
    Q_OBJECT
};
