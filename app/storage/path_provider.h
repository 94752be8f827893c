#pragma once

#include <QString>

// The per-user folders the client keeps its files in.
class PathProvider {
public:
    // ~/.local/share/Korvessa/Korvessa VPN, created on first use with mode 0700.
    static QString applicationSupportDirectory();
    // The user's documents folder (the GraphQL cache lives there).
    static QString applicationDocumentsDirectory();
    // Creates path (and missing parents) and makes the leaf private to the user.
    static bool ensurePrivateDirectory(const QString &path);
};
