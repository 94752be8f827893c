#pragma once

#include "utils/controller.h"

#include "model/supported_location.h"

#include <memory>
#include <optional>

// The location list's controller; the screen hands it the locations to show.
class ServerSelectionController : public Controller {
    Q_OBJECT
public:
    // The home controller's list object itself, so that the list shows its current content.
    std::optional<std::shared_ptr<QList<SupportedLocation>>> locations;
};
