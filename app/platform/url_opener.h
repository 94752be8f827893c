#pragma once

#include <QCoroTask>
#include <QUrl>

// Opens an address in the user's default browser through the URL-opener plug-in.
class UrlOpener {
public:
    static UrlOpener &shared();
    QCoro::Task<bool> launch(QUrl url);
};
