// The window by keyboard alone, and as a screen reader sees it: every key
// goes to whatever control has the focus, as a keyboard's would, and nothing
// is clicked. The operations' radio group is one tab stop at the checked
// button, the arrow keys move within it and check, the menu key opens the
// window menu from any control and one Enter runs its entry; all three
// operations run against pelmora-sim with Tab, the arrow keys, typing and
// Enter. Roles, names and the label's tie are read through Qt's
// accessibility interfaces, what the AT-SPI bridge hands a screen reader
// (tests/gui_atspi_test.py reads them through AT-SPI itself).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QContextMenuEvent>
#include <QMenu>
#include <QProgressBar>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/maindlg.h"
#include "app/resource.h"
#include "serial/serial.h"
#include "sim/model_data.h"
#include "tests/gui_driver.h"
#include "tests/support/sim_process.h"
#include "tests/support/srec.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;

// Where a key goes: the open menu, else the focused control of the window
// on top, else that window.
QWidget* KeyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    QWidget* top = QApplication::activeModalWidget();
    if (!top) return nullptr;
    return top->focusWidget() ? top->focusWidget() : top;
}

// Keys typed but not yet delivered: a driver waits for them before it looks
// at the windows again, so that it never acts twice on what one key does.
int g_keysUnderway = 0;

// Runs a key's delivery from the event loop. Queued: a key that opens a
// dialog runs its modal loop outside the caller's timer, which would not
// fire again while it waits; the key counts as delivered as its delivery
// starts, since a dialog it opens is for the driver to work.
void Deliver(std::function<void()> delivery) {
    ++g_keysUnderway;
    QTimer::singleShot(0, qApp, [delivery = std::move(delivery)] {
        --g_keysUnderway;
        delivery();
    });
}

// A key to the control with the focus.
void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Deliver([key, modifiers] {
        QWidget* target = KeyTarget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    });
}

void Type(const std::string& text) {
    Deliver([text] {
        QWidget* target = KeyTarget();
        ASSERT_NE(target, nullptr);
        QTest::keyClicks(target, QString::fromStdString(text));
    });
}

// The menu key: the platform sends the focused control a context menu
// request from the keyboard, which goes up to the dialog unless taken.
void MenuKey() {
    QWidget* target = KeyTarget();
    ASSERT_NE(target, nullptr);
    const QPoint at = target->rect().center();
    QApplication::postEvent(
        target, new QContextMenuEvent(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at)));
}

// Runs the main dialog; each step runs on its own turn of the event loop once
// the previous one has, and the last must end the dialog.
int RunSteps(CMainDlg& dlg, std::vector<std::function<void(QDialog* main)>> steps) {
    QTimer timer;
    QDialog* main = nullptr;
    std::size_t next = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!main) main = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (g_keysUnderway || !IsDialog(main, IDD_MAIN_DIALOG) || next >= steps.size()) return;
        steps[next++](main);
    });
    timer.start(20);
    return dlg.DoModal();
}

QWidget* Focused(QDialog* main) {
    return main->focusWidget();
}

bool Checked(QDialog* main, int id) {
    return qobject_cast<QRadioButton*>(Child(main, id))->isChecked();
}

TEST(GuiKeyboard, TheOperationsAreOneTabStopAndTheArrowKeysCheckWithinThem) {
    CMainDlg dlg;
    const int result =
        RunSteps(dlg, {
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDOK));
                              Key(Qt::Key_Tab);
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDCANCEL));
                              Key(Qt::Key_Tab);
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDC_COMBO_PORT));
                              Key(Qt::Key_Tab);
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDC_RADIO_DOWNLOAD));
                              Key(Qt::Key_Down);
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDC_RADIO_UPLOAD));
                              EXPECT_TRUE(Checked(main, IDC_RADIO_UPLOAD));
                              EXPECT_FALSE(Checked(main, IDC_RADIO_DOWNLOAD));
                              Key(Qt::Key_Right);
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDC_RADIO_UPDATE));
                              EXPECT_TRUE(Checked(main, IDC_RADIO_UPDATE));
                              Key(Qt::Key_Down);  // round to the first
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDC_RADIO_DOWNLOAD));
                              EXPECT_TRUE(Checked(main, IDC_RADIO_DOWNLOAD));
                              Key(Qt::Key_Up);  // and back round to the last
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDC_RADIO_UPDATE));
                              EXPECT_TRUE(Checked(main, IDC_RADIO_UPDATE));
                              Key(Qt::Key_Tab);  // out of the group, round to Start
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDOK));
                              Key(Qt::Key_Tab, Qt::ShiftModifier);  // back in, at the checked one
                          },
                          [](QDialog* main) {
                              EXPECT_EQ(Focused(main), Child(main, IDC_RADIO_UPDATE));
                              Key(Qt::Key_Escape);
                          },
                      });
    EXPECT_EQ(result, IDCANCEL);
}

// From each control the menu key opens the window menu with its entry
// highlighted, and one Enter opens the About box, which Enter closes again.
TEST(GuiKeyboard, TheMenuKeyFromAnyControlAndOneEnterOpenTheAboutBox) {
    CMainDlg dlg;
    std::vector<std::function<void(QDialog*)>> steps;
    const int controls[] = {IDOK, IDCANCEL, IDC_COMBO_PORT, IDC_RADIO_DOWNLOAD};
    for (int i = 0; i < static_cast<int>(std::size(controls)); ++i) {
        const int id = controls[i];
        steps.push_back([id](QDialog* main) {
            EXPECT_EQ(Focused(main), Child(main, id));
            MenuKey();
        });
        steps.push_back([id](QDialog*) {
            EXPECT_NE(qobject_cast<QMenu*>(QApplication::activePopupWidget()), nullptr)
                << "no menu from control " << id;
            Key(Qt::Key_Return);
        });
        steps.push_back([id](QDialog*) {
            EXPECT_TRUE(IsDialog(QApplication::activeModalWidget(), IDD_ABOUTBOX))
                << "no About box from control " << id;
            Key(Qt::Key_Return);
        });
        steps.push_back([id](QDialog* main) {
            EXPECT_EQ(QApplication::activeModalWidget(), main);
            EXPECT_EQ(Focused(main), Child(main, id));
            Key(Qt::Key_Tab);
        });
    }
    steps.back() = [](QDialog*) { Key(Qt::Key_Escape); };
    EXPECT_EQ(RunSteps(dlg, std::move(steps)), IDCANCEL);
}

// A user with a keyboard only: the sim's port found in the list by typing
// its name, the operation by the arrow keys, Start by Enter, the file by
// typing its name and Enter, the message closed by Enter.
class GuiKeyboardRun : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        char path[] = "/tmp/pelmora-gui-keys-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        dir_ = path;
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime) savedRuntime_ = runtime;
        hadRuntime_ = runtime != nullptr;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadRuntime_) {
            ::setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Lists the sim's port as the sim registers it, under its first name.
    std::string Register(const SimProcess& sim) {
        const fs::path ports = ComVirtualPortDir();
        fs::create_directories(ports);
        fs::permissions(ports, fs::perms::owner_all);
        fs::permissions(ports.parent_path(), fs::perms::owner_all);
        const std::string name = std::string(COM_SIM_PORT_PREFIX) + "1";
        fs::create_symlink(sim.port(), ports / name);
        return name;
    }

    std::string dir_;
    std::string savedRuntime_;
    bool hadRuntime_ = false;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(GuiKeyboardRun, RunsTheOperationByTabArrowsTypingAndEnter) {
    const int operation = GetParam();
    const std::string received = dir_ + "/received.bin";
    SimProcess sim({"--model-size", "200", "--save-upload", received, "--save-image", received});
    const std::string port = Register(sim);
    const std::string file = dir_ + "/keyed.file";
    const std::vector<std::uint8_t> served = SimModelData(200);
    std::string model(served.begin(), served.end());
    model[7] = 'k';  // what is sent differs from what the sim holds
    if (operation == OP_MODEL_UPLOAD) std::ofstream(file, std::ios::binary) << model;
    if (operation == OP_FIRMWARE_UPDATE)
        std::ofstream(file, std::ios::binary) << Rec('1', 0x8800, {1, 2, 3, 4, 5, 6}) << "\r\n"
                                              << Rec('1', 0x9000, {0x10, 0x20}) << "\r\n"
                                              << "S9030000FC\r\n";

    std::vector<std::string> seen;  // the windows met, by kind, and the messages
    std::vector<QPointer<QWidget>> answered;
    // The command's windows: its file dialog, and but for a download the
    // message after it.
    const std::size_t windows = operation == OP_MODEL_DOWNLOAD ? 1 : 2;
    bool doneMain = false, leaving = false;
    QTimer timer;
    int stage = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* top = QApplication::activeModalWidget();
        if (g_keysUnderway || !top || !top->isVisible()) return;
        const bool once = std::find(answered.begin(), answered.end(), top) == answered.end();
        if (auto* files = qobject_cast<QFileDialog*>(top)) {
            if (!once) return;
            answered.emplace_back(files);
            seen.push_back("file dialog");
            // The name's box has the focus as the dialog opens.
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(files->focusWidget(), name);
            // To the box itself: the list of names it completes may be open.
            Deliver([name = QPointer<QLineEdit>(name), file] {
                ASSERT_TRUE(name);
                QTest::keyClicks(name, QString::fromStdString(file));
                QTest::keyClick(name, Qt::Key_Return);
            });
        } else if (auto* box = qobject_cast<QMessageBox*>(top)) {
            if (!once) return;
            answered.emplace_back(box);
            seen.push_back(box->text().toStdString());
            Key(Qt::Key_Return);
        } else if (IsDialog(top, IDD_MAIN_DIALOG) && !doneMain) {
            // One key a turn, each to the control the last one left focused.
            switch (stage++) {
                case 0:
                case 1:
                    Key(Qt::Key_Tab);  // Start, Exit, the port list
                    break;
                case 2:
                    EXPECT_EQ(KeyTarget(), Child(top, IDC_COMBO_PORT));
                    Type(port);
                    break;
                case 3:
                    Key(Qt::Key_Tab);  // the checked operation
                    break;
                default:
                    if (stage - 5 < operation) {
                        Key(Qt::Key_Down);
                    } else {
                        doneMain = true;
                        Key(Qt::Key_Return);  // Start, the default button
                    }
                    break;
            }
        } else if (IsDialog(top, IDD_MAIN_DIALOG) && !leaving && answered.size() == windows &&
                   !QApplication::activePopupWidget()) {
            leaving = true;
            Key(Qt::Key_Escape);  // back after the command: end the program
        }
    });
    timer.start(20);
    CMainDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);

    EXPECT_EQ(dlg.m_strComPort, port);
    EXPECT_EQ(dlg.m_nMode, operation);
    switch (operation) {
        case OP_MODEL_DOWNLOAD:
            EXPECT_EQ(seen, std::vector<std::string>{"file dialog"});
            EXPECT_EQ(ReadAll(file), std::string(served.begin(), served.end()));
            break;
        case OP_MODEL_UPLOAD:
            EXPECT_EQ(seen, (std::vector<std::string>{"file dialog", "upload complete"}));
            sim.Stop();
            EXPECT_EQ(ReadAll(received), model);
            break;
        case OP_FIRMWARE_UPDATE:
            EXPECT_EQ(seen, (std::vector<std::string>{"file dialog", "update complete"}));
            EXPECT_EQ(dlg.m_nFirmwareBlocks, 2u);
            break;
    }
}

std::string OperationName(const testing::TestParamInfo<int>& info) {
    const char* const names[] = {"Download", "Upload", "Update"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Operations, GuiKeyboardRun,
                         testing::Values(OP_MODEL_DOWNLOAD, OP_MODEL_UPLOAD, OP_FIRMWARE_UPDATE),
                         OperationName);

// What Qt's accessibility interfaces report, which its AT-SPI bridge passes
// on: the operations are radio buttons inside a frame named "Operation",
// "COM Port" labels the port list, and the progress bar is named by its
// dialog's caption.
TEST(GuiAccessible, RolesNamesAndTheLabelsTie) {
    CMainDlg dlg;
    RunSteps(dlg, {[](QDialog* main) {
                 QAccessibleInterface* frame = nullptr;
                 for (int id : {IDC_RADIO_DOWNLOAD, IDC_RADIO_UPLOAD, IDC_RADIO_UPDATE}) {
                     QAccessibleInterface* radio =
                         QAccessible::queryAccessibleInterface(Child(main, id));
                     ASSERT_NE(radio, nullptr);
                     EXPECT_EQ(radio->role(), QAccessible::RadioButton) << id;
                     frame = radio->parent();
                     ASSERT_NE(frame, nullptr);
                     EXPECT_EQ(frame->role(), QAccessible::Grouping);
                     EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("Operation"));
                 }
                 QAccessibleInterface* combo =
                     QAccessible::queryAccessibleInterface(Child(main, IDC_COMBO_PORT));
                 const auto labels = combo->relations(QAccessible::Label);
                 ASSERT_EQ(labels.size(), 1);
                 EXPECT_EQ(labels[0].first->text(QAccessible::Name), QStringLiteral("COM Port"));
                 Key(Qt::Key_Escape);
             }});

    // The progress dialog's template with a caption, as a transfer sets it.
    CDialog progress(kProgressTemplate);
    progress.SetWindowText(ProgressCaption(OP_MODEL_UPLOAD));
    QString name;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* top = QApplication::activeModalWidget();
        if (!IsDialog(top, IDD_PROGRESS)) return;
        auto* bar = top->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        name = QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name);
        qobject_cast<QDialog*>(top)->reject();
    });
    timer.start(10);
    progress.DoModal();
    EXPECT_EQ(name, QString::fromUtf8(ProgressCaption(OP_MODEL_UPLOAD)));
}

}  // namespace
