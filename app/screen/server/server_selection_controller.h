#pragma once

#include "utils/controller.h"

#include <QVariantList>

#include <optional>

// The location list's controller; the screen hands it the locations to show.
class ServerSelectionController : public Controller {
    Q_OBJECT
public:
    std::optional<QVariantList> locations;
};
