/*
 * Supplies network managers with one common redirect policy, both to the QML engine through a
 * factory and to C++ code through a single shared instance.
 */
#include "service/my_http_overrides.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlEngine>
#include <QSslConfiguration>
#include <QThread>

void MyHttpOverrides::install(QQmlEngine *engine)
{
    // Static because the engine does not take ownership of its factory, which must outlive it.
    static MyHttpOverrides factory;
    if (engine)
        engine->setNetworkAccessManagerFactory(&factory);
}

QNetworkAccessManager *MyHttpOverrides::sharedClient()
{
    // A client lives in the thread that made it: this one is the UI thread's.
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
    static QPointer<QNetworkAccessManager> shared;
    // The application object owns the manager; once that is destroyed, the QPointer reads null.
    if (!shared)
        shared = createClient(QCoreApplication::instance());
    return shared;
}

QNetworkAccessManager *MyHttpOverrides::createClient(QObject *parent)
{
    auto *client = new QNetworkAccessManager(parent);
    // Follows redirects except from https to http.
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return client;
}

QNetworkAccessManager *MyHttpOverrides::create(QObject *parent)
{
    // A new manager per call, since the engine may ask from several threads and a manager cannot
    // be shared between them.
    return createClient(parent);
}
