// Runs a call that must not hang (a Stop that could deadlock, say) under a deadline. A call still
// running at the deadline cannot be recovered from: the program ends with a message naming it, so
// the fault shows as a failed test instead of a test that never ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace test_support {

template <class Call>
void FinishesWithin(std::chrono::seconds limit, const char* what, Call call) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&] {
        call();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish within %lld s: deadlock\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    runner.join();
}

}  // namespace test_support
