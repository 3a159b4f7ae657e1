#pragma once

#include <functional>
#include <utility>

namespace kelvory {

// The named steps of a write that tests stop at (to kill the process there, or to make the
// write fail). Without a hook a step does nothing.
class StepHook {
public:
    void set(std::function<void(const char* step)> hook) { m_hook = std::move(hook); }
    void reach(const char* step) const {
        if (m_hook) {
            m_hook(step);
        }
    }

private:
    std::function<void(const char* step)> m_hook;
};

} // namespace kelvory
