// The dialog layer's two calls that come from other threads: the progress
// control's synchronous calls and PostClose. Built on its own (test_gui_threads)
// so that it can run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "ui/ui.h"

namespace {

const CtlTemplate kControls[] = {
    {IDOK, CtlKind::DefPushButton, "Cancel", 70, 25, 45, 14, CTL_TABSTOP},
    {1002, CtlKind::Progress, nullptr, 5, 10, 175, 10, 0},
};
const DlgTemplate kTemplate = {900, "threads",         183,
                               49,  "ＭＳ Ｐゴシック", 9,
                               0,   kControls,         static_cast<int>(std::size(kControls))};

// A worker moves the bar the way the transfer workers do (read, then set one
// further) and posts the close; the dialog joins it there.
class WorkerDlg : public CDialog {
public:
    WorkerDlg() : CDialog(kTemplate) {}
    ~WorkerDlg() override {
        if (worker.joinable()) worker.join();
    }

    CProgressCtrl bar;
    std::thread worker;
    std::vector<int> seen;  // what the worker read back; its own until the close
    int barAtClose = -1;    // the widget's value when the close arrived
    bool closedOnUiThread = false;
    std::thread::id uiThread = std::this_thread::get_id();

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 1002, bar); }

    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        bar.SetRange(0, 1);  // from the user-interface thread: direct calls
        bar.SetPos(0);
        worker = std::thread([this] {
            bar.SetRange(0, 500);
            for (int i = 0; i < 500; ++i) {
                int position = bar.GetPos();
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
        auto* widget = qobject_cast<QProgressBar*>(
            QApplication::activeModalWidget()->findChild<QWidget*>(QStringLiteral("1002")));
        barAtClose = widget ? widget->value() : -1;
        EndDialog(IDCANCEL);
    }

    void OnCancel() override {}  // only the worker's close ends this dialog
};

TEST(GuiThreads, WorkerProgressCallsAreSynchronousAndTheCloseIsQueued) {
    WorkerDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(dlg.seen.size(), 501u);
    for (int i = 0; i <= 500; ++i) ASSERT_EQ(dlg.seen[i], i);
    EXPECT_EQ(dlg.barAtClose, 500);
    EXPECT_TRUE(dlg.closedOnUiThread);
    EXPECT_FALSE(dlg.bar.IsBound());  // unbound once the window is gone
}

TEST(GuiThreads, PositionsAreClampedToTheRange) {
    struct Probe : public CDialog {
        Probe() : CDialog(kTemplate) {}
        CProgressCtrl bar;
        int high = -1, low = -1;
        void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 1002, bar); }
        bool OnInitDialog() override {
            CDialog::OnInitDialog();
            bar.SetRange(0, 10);
            bar.SetPos(11);
            high = bar.GetPos();
            bar.SetPos(-1);
            low = bar.GetPos();
            PostClose();
            return true;
        }
    } probe;
    probe.DoModal();
    EXPECT_EQ(probe.high, 10);
    EXPECT_EQ(probe.low, 0);
}

}  // namespace
