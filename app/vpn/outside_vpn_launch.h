#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// Where korvessa-vpn-exclude is: beside this program in the build tree, in the bin
// folder of its prefix where it is installed (the program in lib/korvessa-vpn); empty
// when it is in neither.
QString excludeCommandPath();

// Starts an installed app outside the VPN from its first packet: through
// korvessa-vpn-exclude, which has the tunnel service take its own process out and then
// becomes the app's command, so nothing of the app ever runs inside the VPN. The app is
// not the client's child and outlives it. Completes with none once the app's command
// runs, else with why it does not (no command in its entry, the service refused or is
// not there, the command cannot be run), in words for the user.
QCoro::Task<std::optional<QString>> launchOutsideVpn(QString appId);
