#include "screen/server/server_selection_screen.h"

#include "screen/server/server_selection_controller.h"
#include "utils/controller_registry.h"
#include "utils/navigator.h"

namespace {
std::optional<QString> codeOf(const SupportedLocation &l)
{
    return l.country ? l.country->code : std::nullopt;
}

ServerSelectionController *controller()
{
    return ControllerRegistry::shared().find<ServerSelectionController>();
}
} // namespace

ServerSelectionScreen::ServerSelectionScreen(SupportedLocation selectedLocation, QObject *parent)
    : QObject(parent), m_selected(std::move(selectedLocation))
{
}

bool ServerSelectionScreen::sameCode(const SupportedLocation &a, const SupportedLocation &b)
{
    return codeOf(a) == codeOf(b);
}

void ServerSelectionScreen::setLocations(std::shared_ptr<QList<SupportedLocation>> locations)
{
    controller()->locations = std::move(locations);
    emit rowsChanged();
}

QVariantList ServerSelectionScreen::rows() const
{
    QVariantList out;
    const auto &locations = controller()->locations;
    if (!locations)
        return out;
    for (const SupportedLocation &l : *locations) {
        QVariantMap row;
        if (l.country) {
            row.insert(QStringLiteral("code"), l.country->code.value_or(QString()));
            row.insert(QStringLiteral("name"), l.country->name.value_or(QString()));
            row.insert(QStringLiteral("icon"), l.country->icon.value_or(QString()));
        }
        row.insert(QStringLiteral("selected"), sameCode(l, m_selected));
        out.append(row);
    }
    return out;
}

void ServerSelectionScreen::pick(int row)
{
    const auto &locations = controller()->locations;
    if (!locations || row < 0 || row >= locations->size())
        return;
    const SupportedLocation picked = locations->at(row);
    if (sameCode(picked, m_selected))
        return;
    Navigator::shared().back(QVariantMap{{QStringLiteral("server"), QVariant::fromValue(picked)}});
}

void ServerSelectionScreen::back()
{
    Navigator::shared().back();
}
