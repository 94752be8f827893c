#pragma once

#include "app/backend_config.h"
#include "devbackend/dev_backend.h"
#include "test_support.h"
#include "ui_harness.h"

// A development backend of its own and the whole client started against it, signed out:
// the client comes up on its sign-in screen.
inline bool startSignedOutClient(std::unique_ptr<devbackend::DevBackend> &backend, std::unique_ptr<host::HostWindow> &host)
{
    useClientIdentity();
    backend = std::make_unique<devbackend::DevBackend>();
    if (!backend->listen())
        return false;
    const QString base = backend->baseUrl().toString();
    useServicesForClient(base, base, base);
    clearAppData();
    host = ui::startClient();
    return host != nullptr;
}
