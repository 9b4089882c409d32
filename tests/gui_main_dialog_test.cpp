// The main dialog and the About box as a user meets them.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <memory>

#include "app/maindlg.h"
#include "serial/serial.h"
#include "tests/gui_driver.h"

namespace {

// Runs the main dialog; check(main) runs once it shows and must end it.
int RunMain(std::function<void(QDialog*)> check, CMainDlg* dlg) {
    // DoModal blocks in an event loop of its own, so the check has to come from inside that loop.
    // A timer started beforehand looks every 10 ms for the dialog and hands it to the check.
    QTimer timer;
    bool done = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // activeModalWidget is null when no modal window is up, so this pointer can be null; such
        // a tick returns and the next one looks again.
        auto* main = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (done || !IsDialog(main, IDD_MAIN_DIALOG)) return;
        // Set before the check is handed on. The timer keeps ticking while the main dialog is on
        // top, and without this flag each such tick would queue the check again.
        done = true;
        // main is a local of this callback, which may have returned by the time the check runs, so
        // the closure takes copies.
        Later(main, [check, main] { check(main); });
    });
    timer.start(10);
    return dlg->DoModal();
}

TEST(GuiMainDialog, StartsWithTheFirstPortDownloadAndStartAsDefault) {
    auto dlg = std::make_unique<CMainDlg>();
    // Read before the dialog opens, to be compared with what the dialog lists by itself; a port
    // that comes or goes in between would make the two differ.
    std::vector<std::string> ports = ComListPortNames();
    int result = RunMain(
        [&](QDialog* main) {
            EXPECT_EQ(main->windowTitle(), QStringLiteral("pelmora"));
            auto* combo = qobject_cast<QComboBox*>(Child(main, IDC_COMBO_PORT));
            ASSERT_NE(combo, nullptr);
            std::vector<std::string> listed;
            for (int i = 0; i < combo->count(); ++i)
                listed.push_back(combo->itemText(i).toStdString());
            EXPECT_EQ(listed, ports);
            // An empty combo box has index -1, so this line also needs at least one port to be
            // listed.
            EXPECT_EQ(combo->currentIndex(), 0);
            EXPECT_TRUE(qobject_cast<QRadioButton*>(Child(main, IDC_RADIO_DOWNLOAD))->isChecked());
            EXPECT_FALSE(qobject_cast<QRadioButton*>(Child(main, IDC_RADIO_UPLOAD))->isChecked());
            EXPECT_FALSE(qobject_cast<QRadioButton*>(Child(main, IDC_RADIO_UPDATE))->isChecked());
            auto* start = qobject_cast<QPushButton*>(Child(main, IDOK));
            EXPECT_TRUE(start->isDefault());
            EXPECT_FALSE(qobject_cast<QPushButton*>(Child(main, IDCANCEL))->isDefault());
            EXPECT_EQ(main->focusWidget(), start);
            EXPECT_EQ(dlg->m_nMode, 0);

            // Tab runs through Start, Exit, the port list and the checked
            // operation (the radio group is one stop).
            EXPECT_EQ(start->nextInFocusChain(), Child(main, IDCANCEL));
            // The focus chain is a ring that also holds widgets Tab passes over, so the walk keeps
            // those whose policy takes Tab. The two unchecked radio buttons must drop out here, or
            // the list would have six stops instead of four.
            std::vector<QWidget*> stops;
            QWidget* w = start;
            do {
                if (w->focusPolicy() & Qt::TabFocus) stops.push_back(w);
                w = w->nextInFocusChain();
            } while (w != start);
            EXPECT_EQ(stops, (std::vector<QWidget*>{start, Child(main, IDCANCEL),
                                                    Child(main, IDC_COMBO_PORT),
                                                    Child(main, IDC_RADIO_DOWNLOAD)}));

            // Another operation sticks; Escape ends the program as Exit does.
            qobject_cast<QRadioButton*>(Child(main, IDC_RADIO_UPDATE))->click();
            // Sent to the dialog itself, not to the focused control. It must end the modal loop,
            // or RunMain would not return.
            QTest::keyClick(main, Qt::Key_Escape);
        },
        dlg.get());
    EXPECT_EQ(result, IDCANCEL);
}

TEST(GuiMainDialog, ContextMenuOpensTheAboutBox) {
    auto dlg = std::make_unique<CMainDlg>();
    QStringList entries;
    QString aboutTitle;
    QStringList aboutTexts;
    bool aboutHasIcon = false;
    bool backAtMain = false;

    int result = RunMain(
        [&](QDialog* main) {
            qobject_cast<QRadioButton*>(Child(main, IDC_RADIO_UPLOAD))->click();
            // Armed before the event below is sent: sendEvent returns only when the handler has,
            // and the handler may hold the menu open in a loop of its own. The later steps are
            // nested timers for the same reason.
            QTimer::singleShot(50, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_NE(menu, nullptr);
                // A separator has no text of its own to compare, so it is written down as "-".
                for (QAction* a : menu->actions())
                    entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
                // Started before the Return key further down, which may not come back until the
                // About box has closed.
                QTimer::singleShot(100, [&] {
                    auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                    ASSERT_TRUE(IsDialog(about, IDD_ABOUTBOX));
                    aboutTitle = about->windowTitle();
                    for (QLabel* l : about->findChildren<QLabel*>()) {
                        // The label with the icon has no text, so it sets the flag and adds
                        // nothing to the texts.
                        if (!l->text().isEmpty()) aboutTexts << l->text();
                        if (!l->pixmap().isNull()) aboutHasIcon = true;
                    }
                    auto* ok = qobject_cast<QPushButton*>(Child(about, IDOK));
                    ASSERT_NE(ok, nullptr);
                    EXPECT_TRUE(ok->isDefault());
                    ok->click();
                    // main is copied because the check that received it may have returned once the
                    // About box is gone. The variables held by reference belong to the test, which
                    // is still inside RunMain.
                    QTimer::singleShot(50, [&, main] {
                        backAtMain = QApplication::activeModalWidget() == main;
                        EXPECT_TRUE(qobject_cast<QRadioButton*>(Child(main, IDC_RADIO_UPLOAD))
                                        ->isChecked());
                        main->close();  // the window's close ends the program too
                    });
                });
                // Return triggers the highlighted entry, so the last one, after the separator, is
                // made active first.
                menu->setActiveAction(menu->actions().last());
                QTest::keyClick(menu, Qt::Key_Return);
            });
            // sendEvent does not take ownership, so the event can live on the stack; postEvent
            // would need it on the heap.
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    main->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(main, &event);
        },
        dlg.get());

    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(entries, (QStringList{"-", QString::fromUtf8("pelmora のﾊﾞｰｼﾞｮﾝ情報(&A)...")}));
    EXPECT_EQ(aboutTitle, QString::fromUtf8("pelmoraのﾊﾞｰｼﾞｮﾝ情報"));
    // Fatal on a wrong count, since the next line indexes the list.
    ASSERT_EQ(aboutTexts.size(), 2);
    EXPECT_EQ(aboutTexts[0], QStringLiteral("pelmora Version 1.0"));
    EXPECT_TRUE(aboutHasIcon);
    EXPECT_TRUE(backAtMain);
    // Upload was clicked, yet the member still holds 0.
    EXPECT_EQ(dlg->m_nMode, 0);  // the exchange runs only on Start
}

}  // namespace
