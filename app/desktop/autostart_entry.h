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

    // What the entry starts: the command users type when it leads to this program (so
    // that the entry outlives a move of the program's files), else this program's path.
    static QString command();
    // The entry's text for program, quoted as desktop entries require.
    static QByteArray contents(const QString &program);
};
