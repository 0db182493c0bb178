#pragma once
// The threads that encode a picture's bands.
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform::jpeg {

// Threads kept for the program's life (one less than the processors this program may
// use, up to seven); a job's tasks are shared between them and the thread that asked for
// it. Never destroyed: an encoding still running as the program ends (one started ahead
// of a save that never came) must not find them gone.
class BandWorkers {
public:
    static BandWorkers& instance();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // The threads beside the asking one; none on a single processor.
    int count() const { return m_count; }

    // Runs task(0) .. task(tasks - 1) and returns when all are done; one job at a time
    // (the caller sees to it). No task may throw: most run on the workers.
    void run(int tasks, const std::function<void(int)>& task);

private:
    BandWorkers();
    [[noreturn]] void work();

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(int)>* m_task = nullptr;
    int m_tasks = 0, m_next = 0, m_finished = 0;
    int m_count = 0;
};

} // namespace platform::jpeg
