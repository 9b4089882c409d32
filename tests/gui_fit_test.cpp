// No text of the window is cut, whatever font the system has: in every
// dialog and in a message box, each label's, radio button's and push
// button's text is no wider than the room its control's style gives it
// (Qt's font metrics), every control lies inside its window, and the window
// is as wide as its caption needs in Qt's own frame, which the compositor
// leaves to the program on GNOME's Wayland session and weston. Run with the
// desktop's font as it is and at 16 points (a desktop set up for low
// vision), where the dialogs must take the larger font. CTest runs these
// also with DejaVu Sans as the only font (tests/gui_fonts/dejavu-only.conf),
// what a system without the Japanese gothic falls back to;
// PELMORA_TEST_FONT_FAMILY then names the family every dialog must be in.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/maindlg.h"
#include "app/resource.h"
#include "appcore/messages.h"
#include "tests/gui_driver.h"
#include "transfer/transfer.h"

namespace {

// What doesn't fit in a window, one line each.
std::vector<std::string> Cuts(QWidget* window) {
    std::vector<std::string> cuts;
    auto cut = [&](QWidget* w, const QString& text, int need, int room) {
        if (need > room)
            cuts.push_back(std::string(w->metaObject()->className()) + " \"" + text.toStdString() +
                           "\" needs " + std::to_string(need) + " px, has " + std::to_string(room));
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!window->rect().contains(inWindow))
            cuts.push_back(std::string(w->metaObject()->className()) + " " +
                           w->objectName().toStdString() + " reaches outside its window");
        const QFontMetrics fm(w->font());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->wordWrap()) continue;
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                cut(w, line, fm.horizontalAdvance(line), label->contentsRect().width());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
            const QRect room = button->style()->subElementRect(
                radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option,
                button);
            cut(w, button->text(), fm.horizontalAdvance(button->text()), room.width());
        }
    }
    // Qt's own frame: the caption in 14-pixel type centred in the frame's
    // width (the window's and 3 pixels each side), clear of 35 pixels on the
    // left (icon) and 77 on the right (three buttons).
    QFont titleFont = QApplication::font();
    titleFont.setPixelSize(14);
    const int title = QFontMetrics(titleFont).horizontalAdvance(window->windowTitle());
    cut(window, window->windowTitle(), title + 2 * 77, window->width() + 6);
    return cuts;
}

struct Seen {
    std::vector<std::string> cuts;
    QString family;
    double points = 0;
};

Seen Inspect(QWidget* window) {
    Seen seen;
    seen.cuts = Cuts(window);
    const QFontInfo font(window->font());
    seen.family = font.family();
    seen.points = font.pointSizeF();
    return seen;
}

// Opens the dialog (and, when open is given, runs it there once, as for a
// message box), inspects the first window that shows with the template ID
// or a message box, then closes what is open.
Seen InspectDialog(CDialog& dialog, int templateId, const std::function<void()>& open = {}) {
    Seen seen;
    bool opened = false, inspected = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* top = QApplication::activeModalWidget();
        if (!top || !top->isVisible()) return;
        QPointer<QDialog> d = qobject_cast<QDialog*>(top);
        if (!inspected && (IsDialog(top, templateId) || qobject_cast<QMessageBox*>(top))) {
            inspected = true;
            seen = Inspect(top);
        } else if (open && !opened) {
            opened = true;
            Later(top, open);
            return;
        }
        if (inspected)
            Later(top, [d] {
                if (d) d->reject();
            });
    });
    timer.start(10);
    dialog.DoModal();
    EXPECT_TRUE(inspected);
    return seen;
}

// The desktop's font as it is (0) or at the given points.
class GuiFit : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        saved_ = QApplication::font();
        if (GetParam() > 0) {
            QFont larger = saved_;
            larger.setPointSize(GetParam());
            QApplication::setFont(larger);
        }
    }
    void TearDown() override { QApplication::setFont(saved_); }

    void Expect(const Seen& seen, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(seen.cuts, std::vector<std::string>{});
        if (GetParam() > 0) {
            EXPECT_GE(seen.points, GetParam() - 0.5);
        }
        if (const char* family = std::getenv("PELMORA_TEST_FONT_FAMILY")) {
            EXPECT_EQ(seen.family.toStdString(), family);
        }
    }

    QFont saved_;
};

TEST_P(GuiFit, NothingIsCutInTheDialogs) {
    {
        CMainDlg main;
        Expect(InspectDialog(main, IDD_MAIN_DIALOG), "the main dialog");
    }
    {
        CAboutDlg about;
        Expect(InspectDialog(about, IDD_ABOUTBOX), "the About box");
    }
    for (int operation : {OP_MODEL_DOWNLOAD, OP_MODEL_UPLOAD, OP_FIRMWARE_UPDATE}) {
        CDialog progress(kProgressTemplate);
        progress.SetWindowText(ProgressCaption(operation));
        Expect(InspectDialog(progress, IDD_PROGRESS), ProgressCaption(operation));
    }
}

TEST_P(GuiFit, NothingIsCutInAMessageBox) {
    CDialog main(kMainTemplate);
    const Message message = MsgForTransfer(OP_MODEL_DOWNLOAD, XFER_PORT_ERROR);
    const Seen seen = InspectDialog(main, -1, [&] {
        main.MessageBox(message.text, message.icon, "the reason, on a line below the message");
    });
    SCOPED_TRACE("a message box");
    EXPECT_EQ(seen.cuts, std::vector<std::string>{});
}

std::string DesktopFont(const testing::TestParamInfo<int>& info) {
    return info.param > 0 ? "DesktopFontAt" + std::to_string(info.param) + "Points"
                          : "DesktopFontAsItIs";
}

INSTANTIATE_TEST_SUITE_P(Fonts, GuiFit, testing::Values(0, 16), DesktopFont);

}  // namespace
