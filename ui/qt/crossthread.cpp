// Calls from other threads into the user-interface thread.
//
// A worker never touches a Qt object: it puts the call in a queue guarded by a
// std::mutex and writes one byte into a pipe; a socket notifier on the
// user-interface thread drains the queue in whatever event loop runs (modal
// loops and menus included). A waiting caller sleeps on a condition variable
// until its call has run. Only standard primitives hand data between the
// threads, which keeps the hand-over visible to ThreadSanitizer (Qt's own
// queued connections hide theirs inside an uninstrumented library).
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ui/qt/uiqt.h"

namespace {

struct Channel {
    int fds[2] = {-1, -1};
    QPointer<QSocketNotifier> notifier;
    std::thread::id uiThread;
    std::mutex mutex;
    std::condition_variable done;
    std::deque<std::function<void()>> queue;
};

Channel g_channel;

void Drain() {
    char bytes[64];
    while (read(g_channel.fds[0], bytes, sizeof bytes) > 0) {
    }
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

void Enqueue(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(g_channel.mutex);
        g_channel.queue.push_back(std::move(call));
    }
    const char wake = 1;
    // A full pipe already holds a wake-up; the byte isn't needed then.
    [[maybe_unused]] ssize_t written = write(g_channel.fds[1], &wake, 1);
}

}  // namespace

void UiInitCrossThread() {
    if (g_channel.notifier) return;
    if (g_channel.fds[0] < 0 && pipe2(g_channel.fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_channel.uiThread = std::this_thread::get_id();
    g_channel.notifier = new QSocketNotifier(g_channel.fds[0], QSocketNotifier::Read,
                                             QCoreApplication::instance());
    QObject::connect(g_channel.notifier, &QSocketNotifier::activated, [] { Drain(); });
}

void UiRunOnUiThread(std::function<void()> call, bool wait) {
    if (wait && std::this_thread::get_id() == g_channel.uiThread) {
        call();
        return;
    }
    if (!wait) {
        Enqueue(std::move(call));
        return;
    }
    bool finished = false;
    Enqueue([&] {
        call();
        std::lock_guard<std::mutex> lock(g_channel.mutex);
        finished = true;
        g_channel.done.notify_all();
    });
    std::unique_lock<std::mutex> lock(g_channel.mutex);
    g_channel.done.wait(lock, [&] { return finished; });
}
