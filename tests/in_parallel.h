// Work items shared out among threads, for the benches: each thread takes
// the next item not yet taken until none is left.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

template <class F>
void in_parallel(std::size_t items, unsigned jobs, F&& run)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < items;)
                run(i);
        });
    for (auto& w : workers)
        w.join();
}
