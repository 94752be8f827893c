#pragma once

#include <QCoroTask>
#include <QUrl>

// The REST client of the OAuth and account services.
class RestfulDataProvider {
public:
    static RestfulDataProvider &shared();
    QCoro::Task<> initProvider();
    bool isInitialized() const { return m_initialized; }

private:
    bool m_initialized = false;
};
