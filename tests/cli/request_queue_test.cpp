// The worker's request queue: replies reach their own senders, posts never wait, ticks do not pile
// up, and a closed queue answers at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cli/request_queue.h"

namespace {

// Three senders at once each get the reply to their own request, whatever order the worker takes.
TEST(CmdRequestQueue, RepliesReachTheirSenders) {
    CmdRequestQueue queue;
    std::vector<unsigned int> replies(3);
    std::vector<std::thread> senders;
    for (unsigned int i = 0; i < 3; ++i) senders.emplace_back([&, i] { replies[i] = queue.Send(100 + i); });
    for (int handled = 0; handled < 3; ++handled) {
        const auto item = queue.Next();
        queue.Reply(item, item.code * 2);
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(replies, (std::vector<unsigned int>{200, 202, 204}));
}

// Posts keep their order; a coalescing post is dropped while one of its code still waits.
TEST(CmdRequestQueue, PostsAndCoalescing) {
    CmdRequestQueue queue;
    queue.Post(10, true);
    queue.Post(11);
    queue.Post(10, true);
    queue.Post(11);
    std::vector<unsigned int> codes;
    for (int i = 0; i < 3; ++i) codes.push_back(queue.Next().code);
    EXPECT_EQ(codes, (std::vector<unsigned int>{10, 11, 11}));
    queue.Post(10, true);  // the earlier one was taken: this one counts
    EXPECT_EQ(queue.Next().code, 10u);
}

// Closing answers a waiting sender and every later one, and drops posts.
TEST(CmdRequestQueue, CloseAnswersSenders) {
    CmdRequestQueue queue;
    unsigned int reply = 0;
    std::thread sender([&] { reply = queue.Send(1); });
    const auto item = queue.Next();  // taken, never replied
    EXPECT_EQ(item.code, 1u);
    queue.Close(0x8000FFFF);
    sender.join();
    EXPECT_EQ(reply, 0x8000FFFFu);
    EXPECT_EQ(queue.Send(2), 0x8000FFFFu);
    queue.Post(3);
    EXPECT_TRUE(queue.Closed());
}

}  // namespace
