#include "service/my_http_overrides.h"

#include <QNetworkAccessManager>
#include <QQmlEngine>
#include <QSslConfiguration>

void MyHttpOverrides::install(QQmlEngine *engine)
{
    static MyHttpOverrides factory;
    if (engine)
        engine->setNetworkAccessManagerFactory(&factory);
}

QNetworkAccessManager *MyHttpOverrides::createClient(QObject *parent)
{
    auto *client = new QNetworkAccessManager(parent);
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return client;
}

QNetworkAccessManager *MyHttpOverrides::create(QObject *parent)
{
    return createClient(parent);
}
