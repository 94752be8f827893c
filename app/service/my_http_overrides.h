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
    static QNetworkAccessManager *createClient(QObject *parent);
    QNetworkAccessManager *create(QObject *parent) override;
};
