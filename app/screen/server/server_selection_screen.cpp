/*
 * Feeds the location list and returns the user's pick to whoever opened it. The controller and the
 * row model share one list object, while the model keeps its own copy of the selected location for
 * marking rows. setLocations() has to run before rows appear or a pick can succeed; a pick then
 * travels back as the route's result.
 */
#include "screen/server/server_selection_screen.h"

#include "screen/server/server_selection_controller.h"
#include "ui/controller_registry.h"
#include "ui/navigator.h"

#include <malloc.h>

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
{}

// Compares optionals, so an absent code equals another absent one but differs from a present,
// empty code, although data() gives an empty string for both.
bool ServerSelectionScreen::sameCode(const SupportedLocation &a, const SupportedLocation &b)
{
    return codeOf(a) == codeOf(b);
}

void ServerSelectionScreen::setLocations(std::shared_ptr<QList<SupportedLocation>> locations)
{
    controller()->locations = locations;
    m_rows->show(std::move(locations), m_selected);
}

void LocationRows::show(std::shared_ptr<QList<SupportedLocation>> locations, SupportedLocation selected)
{
    // The reset brackets the swap of both members, so that views drop their old rows and read the
    // count and the selected mark afresh.
    beginResetModel();
    m_locations = std::move(locations);
    m_selected = std::move(selected);
    endResetModel();
}

int LocationRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_locations ? 0 : int(m_locations->size());
}

QVariant LocationRows::data(const QModelIndex &index, int role) const
{
    // A valid index has no negative row, so only the upper bound needs a test.
    if (!m_locations || !index.isValid() || index.row() >= m_locations->size())
        return {};
    const SupportedLocation &location = m_locations->at(index.row());
    const auto part = [&](std::optional<QString> SupportedLocationCountry::*member) {
        return location.country ? (*location.country.*member).value_or(QString()) : QString();
    };
    switch (role) {
    case CodeRole: return part(&SupportedLocationCountry::code);
    case NameRole: return part(&SupportedLocationCountry::name);
    case IconRole: return part(&SupportedLocationCountry::icon);
    case SelectedRole: return ServerSelectionScreen::sameCode(location, m_selected);
    default: return {};
    }
}

QHash<int, QByteArray> LocationRows::roleNames() const
{
    return {{CodeRole, "code"}, {NameRole, "name"}, {IconRole, "icon"}, {SelectedRole, "selected"}};
}

void ServerSelectionScreen::pick(int row)
{
    const auto &locations = controller()->locations;
    if (!locations || row < 0 || row >= locations->size())
        return;
    // Copied out of the shared list, so the result does not depend on that list once the route
    // closes.
    const SupportedLocation picked = locations->at(row);
    if (sameCode(picked, m_selected))
        return;
    Navigator::shared().back(QVariantMap{{QStringLiteral("server"), QVariant::fromValue(picked)}});
}

void ServerSelectionScreen::back()
{
    Navigator::shared().back();
}

void ServerSelectionScreen::giveBackFreedMemory()
{
    // Zero asks glibc to keep no extra free space at the top of the heap.
    malloc_trim(0);
}
