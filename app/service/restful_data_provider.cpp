#include "service/restful_data_provider.h"

#include "utils/app_config.h"

RestfulDataProvider &RestfulDataProvider::shared()
{
    static RestfulDataProvider provider;
    return provider;
}

QCoro::Task<> RestfulDataProvider::initProvider()
{
    // The base addresses were checked when the configuration was loaded.
    (void)AppConfig::shared();
    m_initialized = true;
    co_return;
}
