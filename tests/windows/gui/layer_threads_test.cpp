// The dialog layer's two calls from other threads on the Win32 backend, as a
// transfer worker makes them: the progress bar's synchronous calls and
// PostClose. The dialog is the progress dialog's template from this program's
// own copy of pelmora.exe's resource script; scripts/wine-test runs this
// under a virtual X server with the window test.
#include "app/resource.h"
#include "ui/ui.h"
// The system's headers only after the layer's, whose IDOK and IDCANCEL they
// would otherwise turn into numbers.
#include <windows.h>
// These use its types.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The running dialog of this thread, found by its class.
HWND RunningDialog() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM p) -> BOOL {
            char cls[16] = "";
            GetClassNameA(h, cls, sizeof cls);
            if (std::string(cls) != "#32770") return TRUE;
            *reinterpret_cast<HWND*>(p) = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A worker moves the bar the way the transfer workers do (read, then set one
// further) and posts the close; the dialog joins it there.
class WorkerDlg : public CDialog {
public:
    WorkerDlg() : CDialog(kProgressTemplate) {}
    ~WorkerDlg() override {
        if (worker.joinable()) worker.join();
    }

    CProgressCtrl bar;
    std::thread worker;
    std::vector<int> seen;  // what the worker read back; its own until the close
    int barAtClose = -1;    // the bar's own position when the close arrived
    bool closedOnUiThread = false;
    std::thread::id uiThread = std::this_thread::get_id();

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_PROGRESS, bar); }

    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        bar.SetRange(0, 1);  // from the user-interface thread: direct calls
        bar.SetPos(0);
        worker = std::thread([this] {
            bar.SetRange(0, 500);
            for (int i = 0; i < 500; ++i) {
                const int position = bar.GetPos();
                seen.push_back(position);
                bar.SetPos(position + 1);
            }
            seen.push_back(bar.GetPos());
            PostClose();
        });
        return true;
    }

    void OnClose() override {
        closedOnUiThread = std::this_thread::get_id() == uiThread;
        worker.join();
        const HWND dialog = RunningDialog();
        barAtClose =
            dialog
                ? static_cast<int>(SendMessageW(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETPOS, 0, 0))
                : -1;
        EndDialog(IDCANCEL);
    }

    void OnCancel() override {}  // only the worker's close ends this dialog
};

// The layer's application object: the common controls are set up, then the
// test's body runs.
class App : public CWinApp {
public:
    explicit App(std::function<void()> body) : body_(std::move(body)) {}
    bool InitInstance() override {
        body_();
        return false;
    }

private:
    std::function<void()> body_;
};

// Ends the program when the dialog has not ended in time: a call that never
// reaches the user-interface thread would otherwise hang the run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return over_; })) {
                  std::fprintf(stderr, "the dialog did not end within %d s\n", seconds);
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

TEST(WinLayerThreads, WorkerProgressCallsAreSynchronousAndTheCloseIsQueued) {
    WorkerDlg dlg;
    int result = -1;
    {
        Watchdog watchdog(60);
        App app([&] { result = dlg.DoModal(); });
        app.Run(0, nullptr);
    }

    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(dlg.seen.size(), 501u);
    for (int i = 0; i <= 500; ++i) ASSERT_EQ(dlg.seen[i], i);
    EXPECT_EQ(dlg.barAtClose, 500);
    EXPECT_TRUE(dlg.closedOnUiThread);
    EXPECT_FALSE(dlg.bar.IsBound());  // unbound once the window is gone
}

}  // namespace
