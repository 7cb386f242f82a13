#pragma once
// Stands in for the typing queue's pacing sleep: each call counts, and while the gate is closed
// the typing thread waits in it until the test lets a number of calls through. Tests wait for
// the thread with condition variables, never with sleeps.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qb::test {

class PacingGate {
public:
    explicit PacingGate(bool open = true) : m_open(open) {}
    ~PacingGate() { openAll(); }

    std::function<void(std::uint32_t)> sleeper()
    {
        return [this](std::uint32_t) {
            std::unique_lock lock(m_mutex);
            const int index = m_entered++;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return m_open || index < m_allowed; });
        };
    }
    // Blocks until `count` pacing waits have begun.
    void waitForEntered(int count)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_entered >= count; });
    }
    // Lets the first `count` waits through.
    void allow(int count)
    {
        std::lock_guard lock(m_mutex);
        m_allowed = count;
        m_cv.notify_all();
    }
    void openAll()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    int entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open;
    int m_entered = 0;
    int m_allowed = 0;
};

} // namespace qb::test
