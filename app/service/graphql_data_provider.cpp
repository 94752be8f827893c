#include "service/graphql_data_provider.h"

#include "manager/setting_manager.h"
#include "utils/app_config.h"

GraphqlDataProvider &GraphqlDataProvider::shared()
{
    static GraphqlDataProvider provider;
    return provider;
}

QCoro::Task<> GraphqlDataProvider::initProvider()
{
    std::optional<QString> token;
    if (SettingManager::shared().authorizedData)
        token = co_await SettingManager::shared().getAuthorizedAccessToken();
    m_usesPlaceholder = !token.has_value();
    m_token = token.value_or(AppConfig::shared().placeholderToken);
    m_initialized = true;
}
