#pragma once

#include <utility>

namespace MinimalDependency::Bootstrap {

// Runs `action` when the scope that owns the guard is left, by return or by exception. It cannot
// be dismissed, copied or moved; the action must not throw.
template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ~ScopeExit() {
        action_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action action_;
};

}  // namespace MinimalDependency::Bootstrap
