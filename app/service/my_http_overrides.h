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
    // The UI thread's one HTTP client, made on first use and kept until the application
    // object goes: the REST and GraphQL clients and the pictures share it, so they share
    // its connection pools and the one thread Qt runs its HTTP in. Requests carry their
    // own redirect, cookie and time settings.
    static QNetworkAccessManager *sharedClient();
    static QNetworkAccessManager *createClient(QObject *parent);
    QNetworkAccessManager *create(QObject *parent) override;
};
