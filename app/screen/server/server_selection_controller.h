#pragma once

#include "ui/controller.h"

#include "model/supported_location.h"

#include <memory>

// The location list's controller; the screen hands it the locations to show.
class ServerSelectionController : public Controller {
    Q_OBJECT
public:
    // The home controller's list object itself, so that the list shows its current
    // content; unset (null) until a screen sets it.
    std::shared_ptr<QList<SupportedLocation>> locations;
};
