#pragma once

#include <QString>

#include <optional>

namespace tunneld {

// wg-quick runs some keys of its file as shell commands (PreUp, PostUp, ...), as root.
// Only the keys the client renders are accepted, each with a value of the expected form.
// Returns the reason a text is refused, or none when it is acceptable.
std::optional<QString> checkWgQuickConfig(const QString &text);

// Interface (and file) names as wg-quick accepts them: at most 15 of letters, digits
// and "_=+.-".
bool isValidTunnelName(const QString &name);

} // namespace tunneld
