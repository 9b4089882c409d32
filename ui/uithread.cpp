// Calls from other threads into the user-interface thread.
//
// A worker never touches a toolkit object: it puts the call in a queue guarded
// by a std::mutex and has the backend wake the user-interface thread, which
// drains the queue in whatever event loop runs there (modal loops and menus
// included). A waiting caller sleeps on a condition variable until its call
// has run. Only standard primitives hand data between the threads, which
// keeps the hand-over visible to ThreadSanitizer (a toolkit's own queued calls
// hide theirs inside an uninstrumented library).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ui/backend.h"

namespace {

struct Channel {
    std::thread::id uiThread;
    std::mutex mutex;
    std::condition_variable done;
    std::deque<std::function<void()>> queue;
};

Channel g_channel;

}  // namespace

void UiPostInit() {
    // Written once, before the first worker can read it.
    if (g_channel.uiThread == std::thread::id()) g_channel.uiThread = std::this_thread::get_id();
    UiInitWake();
}

void UiRunPosted() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(g_channel.mutex);
            if (g_channel.queue.empty()) return;
            call = std::move(g_channel.queue.front());
            g_channel.queue.pop_front();
        }
        call();
    }
}

void UiPost(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(g_channel.mutex);
        g_channel.queue.push_back(std::move(call));
    }
    UiWake();
}

void UiCall(const std::function<void()>& call) {
    if (std::this_thread::get_id() == g_channel.uiThread) {
        call();
        return;
    }
    bool finished = false;
    UiPost([&] {
        call();
        std::lock_guard<std::mutex> lock(g_channel.mutex);
        finished = true;
        g_channel.done.notify_all();
    });
    std::unique_lock<std::mutex> lock(g_channel.mutex);
    g_channel.done.wait(lock, [&] { return finished; });
}
