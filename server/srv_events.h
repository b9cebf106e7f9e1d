// The server thread's messages and the queue that carries them from the I/O
// thread (in place of thread messages posted from a GUI thread).
//
// Connections are named by a 32-bit serial that the I/O thread hands out and
// never reuses while the connection lives, so an event that arrives after its
// connection ended names nothing and is dropped.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace zepa::srv {

enum SrvMsgCode : int {
    SRVM_KEY = 0x670,
    SRVM_LCLICK = 0x671,
    SRVM_LDBLCLK = 0x672,
    SRVM_RCLICK = 0x673,
    SRVM_RDBLCLK = 0x674,
    SRVM_CLOSE = 0x675,
    SRVM_TICK = 0x676,
    SRVM_SENT = 0x677,     // wparam < 0: the reply could not be sent
    SRVM_CONNECT = 0x678,  // wparam 0 or an error; peer
    SRVM_REQUEST = 0x679,  // wparam > 0 payload length, 0 nothing, < 0 closed or failed
    SRVM_SIGNAL = 0x682,   // SIGTERM, SIGINT or SIGHUP: stop
};

struct SrvMsg {
    int code = 0;
    int wparam = 0;
    int lparam = 0;  // the row of a click
    uint32_t conn = 0;
    int transport = 2;  // SRVM_CONNECT: 2 TCP (peer set), 3 local pipes
    sockaddr_in peer {};
    std::vector<uint8_t> data;
};

class SrvQueue {
public:
    void post(SrvMsg&& m) {
        bool wake;
        {
            std::lock_guard<std::mutex> g(mu_);
            q_.push_back(std::move(m));
            size_.store(q_.size(), std::memory_order_release);
            wake = sleeping_;
        }
        if (wake) cv_.notify_one();
    }
    SrvMsg take() {
        // A request usually follows a reply within a few microseconds: look
        // for it briefly before sleeping, which saves a wake-up per request.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
        while (size_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
        }
        std::unique_lock<std::mutex> g(mu_);
        sleeping_ = true;
        cv_.wait(g, [&] { return !q_.empty(); });
        sleeping_ = false;
        SrvMsg m = std::move(q_.front());
        q_.pop_front();
        size_.store(q_.size(), std::memory_order_release);
        return m;
    }
    bool empty() {
        std::lock_guard<std::mutex> g(mu_);
        return q_.empty();
    }

private:
    static constexpr int kSpinMicros = 50;
    std::atomic<size_t> size_{0};
    bool sleeping_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<SrvMsg> q_;
};

SrvQueue& srv_queue();

}  // namespace zepa::srv
