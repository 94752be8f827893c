#pragma once

#include "utils/controller.h"

#include <optional>

// The code screen's controller; the screen sets the address and the request token
// before the controller uses them.
class VerifyEmailController : public Controller {
    Q_OBJECT
public:
    std::optional<QString> inputEmail;
    std::optional<QString> inputToken;
};
