#pragma once

// The navigation application's initial binding: registers the six screen controllers,
// lazily and with re-creation, the first time it runs.
class GlobalBind {
public:
    static GlobalBind &shared();
    void dependencies();
    bool isRegistered() const { return m_registered; }

private:
    GlobalBind();
    bool m_registered = false;
};
