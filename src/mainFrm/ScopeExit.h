#pragma once

#include <functional>
#include <utility>

// Runs `f` when the scope ends unless dismissed.
template <class F = std::function<void()>>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { if (armed_) f_(); }
    void Dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};
