#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QNetworkAccessManager;
class QObject;
class QQmlEngine;

// The process-wide factory of HTTP clients. Its clients verify server certificates
// against the system's trust store and never fall back to unverified connections.
class MyHttpOverrides : public QQmlNetworkAccessManagerFactory {
public:
    static void install(QQmlEngine *engine);
    // The UI thread's shared HTTP client, made on first use and kept until the
    // application object goes: the REST and GraphQL clients and the pictures share its
    // connection pools and the one thread Qt runs their HTTP in. It has this factory's
    // settings; each request adds its own limits, cookie rules and priority.
    static QNetworkAccessManager *sharedClient();
    static QNetworkAccessManager *createClient(QObject *parent);
    QNetworkAccessManager *create(QObject *parent) override;
};
