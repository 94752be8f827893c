#pragma once

#include <QString>

// The XDG autostart entry (~/.config/autostart/korvessa-vpn.desktop) that starts the
// client at login with its window hidden in the panel.
class AutostartEntry {
public:
    static QString path();
    static bool isEnabled();
    // Writes or removes the entry; false when that failed (the reason is logged).
    static bool setEnabled(bool enabled, const QString &program);

    // The entry's text for program, quoted as desktop entries require.
    static QByteArray contents(const QString &program);
};
