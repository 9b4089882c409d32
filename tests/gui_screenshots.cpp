// Not a check but a picture maker, built as its own program (gui_screenshots)
// beside the window's tests: scripts/screenshots runs it to take the README's
// pictures of the real windows. PELMORA_SHOTS_DIR names the folder that
// receives main-window.png, progress.png and about.png; PELMORA_SHOTS_SUFFIX
// goes before ".png" (main-window-16pt.png), and PELMORA_SHOTS_DESKTOP_POINTS
// sets the desktop's font to that size first, as a desktop set up for low
// vision has it.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/maindlg.h"
#include "tests/gui_driver.h"
#include "tests/support/sim_process.h"
#include "transfer/transfer.h"

namespace {

std::string Suffix() {
    const char* suffix = std::getenv("PELMORA_SHOTS_SUFFIX");
    return suffix ? suffix : "";
}

void UseDesktopPoints() {
    if (const char* points = std::getenv("PELMORA_SHOTS_DESKTOP_POINTS"); points && *points) {
        QFont font = QApplication::font();
        font.setPointSize(std::atoi(points));
        QApplication::setFont(font);
    }
}

TEST(GuiScreenshots, Take) {
    const char* dir = std::getenv("PELMORA_SHOTS_DIR");
    ASSERT_TRUE(dir && *dir) << "set PELMORA_SHOTS_DIR";
    const std::string out = dir;
    UseDesktopPoints();

    // An upload of 4,096 bytes whose 128th chunk the TX answers late: the
    // progress picture is taken while the bar stands half-way.
    SimProcess sim({"--model-size", "4096", "--fault", "model-write:128:pause=2500"});
    const std::string file = out + "/.shot-model.dat";
    std::ofstream(file, std::ios::binary) << std::string(4096, '\x42');

    bool mainSaved = false, progressSaved = false;
    ModalDriver driver;
    driver.fileAnswers = {file};
    driver.onMain = [&](QDialog* main) {
        mainSaved =
            main->grab().save(QString::fromStdString(out + "/main-window" + Suffix() + ".png"));
        SelectPort(main, sim.port());
        SelectOperation(main, OP_MODEL_UPLOAD);
        PressStart(main);
    };
    driver.onProgress = [&](QDialog* progress) {
        QPointer<QDialog> p(progress);
        QTimer::singleShot(1200, [&, p] {
            if (p)
                progressSaved =
                    p->grab().save(QString::fromStdString(out + "/progress" + Suffix() + ".png"));
        });
    };
    driver.Start();
    auto dlg = std::make_unique<CMainDlg>();
    dlg->DoModal();
    std::remove(file.c_str());

    EXPECT_TRUE(mainSaved);
    EXPECT_TRUE(progressSaved);
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "upload complete");
}

}  // namespace

namespace {

TEST(GuiScreenshots, TakeAbout) {
    const char* dir = std::getenv("PELMORA_SHOTS_DIR");
    ASSERT_TRUE(dir && *dir) << "set PELMORA_SHOTS_DIR";
    UseDesktopPoints();
    const QString path =
        QString::fromUtf8(dir) + QString::fromStdString("/about" + Suffix() + ".png");
    bool saved = false;
    bool menuAsked = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menu->setActiveAction(menu->actions().last());
            QTest::keyClick(menu, Qt::Key_Return);
        } else if (IsDialog(w, IDD_ABOUTBOX)) {
            saved = w->grab().save(path);
            Later(w, [w] { qobject_cast<QPushButton*>(Child(w, IDOK))->click(); });
        } else if (IsDialog(w, IDD_MAIN_DIALOG)) {
            if (!menuAsked) {
                menuAsked = true;
                QApplication::postEvent(
                    w, new QContextMenuEvent(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                             w->mapToGlobal(QPoint(5, 5))));
            } else if (saved) {
                Later(w, [w] { w->close(); });
            }
        }
    });
    timer.start(50);
    auto dlg = std::make_unique<CMainDlg>();
    dlg->DoModal();
    EXPECT_TRUE(saved);
}

}  // namespace
