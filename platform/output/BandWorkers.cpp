#include "platform/output/BandWorkers.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <sched.h>

namespace platform::jpeg {

BandWorkers& BandWorkers::instance() {
    static BandWorkers* workers = new BandWorkers;
    return *workers;
}

BandWorkers::BandWorkers() {
    // The processors this program may run on, not all the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : int(std::thread::hardware_concurrency());
    const int wanted = std::min(7, cores - 1);
    for (int i = 0; i < wanted; ++i) {
        try {
            std::thread(&BandWorkers::work, this).detach();
            ++m_count;
        } catch (...) {
            break; // fewer threads, or none: the work is shared all the same
        }
    }
}

void BandWorkers::run(int tasks, const std::function<void(int)>& task) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_task = &task;
        m_tasks = tasks;
        m_next = 0;
        m_finished = 0;
    }
    m_wake.notify_all();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_next < m_tasks) {
        const int i = m_next++;
        lock.unlock();
        task(i);
        lock.lock();
        ++m_finished;
    }
    m_done.wait(lock, [this] { return m_finished == m_tasks; });
    m_task = nullptr;
}

void BandWorkers::work() {
    // The thread's own malloc arena made now, not under whatever limit the program runs
    // into later.
    std::free(std::malloc(1));
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_task && m_next < m_tasks; });
        const int i = m_next++;
        const std::function<void(int)>* task = m_task;
        lock.unlock();
        (*task)(i);
        lock.lock();
        if (++m_finished == m_tasks)
            m_done.notify_all();
    }
}

} // namespace platform::jpeg
