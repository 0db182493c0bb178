#pragma once
// Timing for benchmarks: candidates run in turn, round after round, so that a busy
// machine slows all of them alike.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

struct Timing {
    double median = 0, fastest = 0; // milliseconds
};

// Each candidate's median and fastest time over `rounds`, after one warm-up run each
// (buffers made, pages touched).
inline std::vector<Timing> interleaved(int rounds,
                                       const std::vector<std::function<void()>>& candidates) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> times(candidates.size());
    for (const auto& once : candidates)
        once();
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < candidates.size(); ++i) {
            const auto start = Clock::now();
            candidates[i]();
            times[i].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::vector<Timing> result;
    for (auto& t : times) {
        std::sort(t.begin(), t.end());
        result.push_back({t[t.size() / 2], t.front()});
    }
    return result;
}
