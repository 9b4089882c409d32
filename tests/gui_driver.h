// Drives the real modal dialogs of the window from a timer, the way a user
// would: answers file dialogs by typing a path, watches progress dialogs,
// reads and closes message boxes, and closes the main dialog when the command
// is over. Every action is queued, so the timer itself never waits inside a
// nested modal loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/resource.h"
#include "ui/ui.h"

struct SeenMessage {
    std::string text;
    QMessageBox::Icon icon;
    std::string caption;
    bool asksYesNo;
    std::string detail;  // the informative text below it
};

inline QWidget* Child(QWidget* dialog, int id) {
    return dialog->findChild<QWidget*>(QString::number(id));
}

// Whether w is the window of the dialog with the template id.
inline bool IsDialog(const QWidget* w, int templateId) {
    return w && w->objectName() == QString::number(templateId);
}

inline void Later(QObject* context, std::function<void()> action) {
    QTimer::singleShot(0, context, std::move(action));
}

// Calls back for every widget that shows, through an event filter on the
// application.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(std::function<void(QWidget*)> onShow) : onShow_(std::move(onShow)) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType())
            onShow_(static_cast<QWidget*>(object));
        return false;
    }

private:
    std::function<void(QWidget*)> onShow_;
};

class ModalDriver {
public:
    ModalDriver() = default;
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;
    ~ModalDriver() { QApplication::instance()->removeEventFilter(&watcher_); }

    // What to do with the main dialog (IDD_MAIN_DIALOG) when it first shows; the
    // command counts as started once this has run.
    std::function<void(QDialog* main)> onMain;
    // Answers for the file dialogs, in order; "" cancels.
    std::deque<std::string> fileAnswers;
    // Run once for every progress dialog (IDD_PROGRESS) that shows.
    std::function<void(QDialog* progress)> onProgress;
    int deadlineMs = 60000;

    // What was seen.
    std::vector<SeenMessage> messages;
    std::vector<std::string> fileTitles;
    std::vector<QStringList> fileFilters;
    std::vector<std::string> progressCaptions;

    void Start() {
        QApplication::instance()->installEventFilter(&watcher_);
        clock_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }

private:
    void Tick() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        if (clock_.elapsed() > deadlineMs) return GiveUp(w);
        if (auto* box = qobject_cast<QMessageBox*>(w)) return Answer(box);
        if (auto* files = qobject_cast<QFileDialog*>(w)) return Answer(files);
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!dialog || Handled(dialog)) return;
        if (IsDialog(dialog, IDD_MAIN_DIALOG)) {
            if (!started_) {
                started_ = true;
                Later(dialog, [this, dialog] {
                    if (onMain) onMain(dialog);
                });
            } else {
                // Back at the main dialog after the command: end the program.
                handled_.emplace_back(dialog);
                Later(dialog, [dialog] { dialog->reject(); });
            }
        }
    }

    // Progress dialogs are seen as they show rather than at the next tick: a
    // short transfer can be over before then.
    void Shown(QWidget* w) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!IsDialog(dialog, IDD_PROGRESS) || Handled(dialog)) return;
        handled_.emplace_back(dialog);
        progressCaptions.push_back(dialog->windowTitle().toStdString());
        if (onProgress)
            Later(dialog, [this, p = QPointer<QDialog>(dialog)] {
                if (p) onProgress(p);
            });
    }

    void Answer(QMessageBox* box) {
        if (Handled(box)) return;
        handled_.emplace_back(box);
        bool yesNo = box->button(QMessageBox::Yes) != nullptr;
        messages.push_back({box->text().toStdString(), box->icon(),
                            box->windowTitle().toStdString(), yesNo,
                            box->informativeText().toStdString()});
        QAbstractButton* button =
            yesNo ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok);
        Later(box, [button] { button->click(); });
    }

    void Answer(QFileDialog* files) {
        if (Handled(files)) return;
        handled_.emplace_back(files);
        fileTitles.push_back(files->windowTitle().toStdString());
        fileFilters.push_back(files->nameFilters());
        if (fileAnswers.empty()) {
            ADD_FAILURE() << "unexpected file dialog " << files->windowTitle().toStdString();
            Later(files, [files] { files->reject(); });
            return;
        }
        std::string answer = fileAnswers.front();
        fileAnswers.pop_front();
        if (answer.empty()) {
            Later(files, [files] { files->reject(); });
            return;
        }
        // Type the name into the dialog's line edit and press Enter.
        Later(files, [files, answer] {
            auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            edit->setText(QString::fromStdString(answer));
            QTest::keyClick(edit, Qt::Key_Return);
        });
    }

    bool Handled(QWidget* w) const {
        return std::find(handled_.begin(), handled_.end(), w) != handled_.end();
    }

    void GiveUp(QWidget* w) {
        if (!gaveUp_)
            ADD_FAILURE() << "the dialogs did not finish in time; stuck at "
                          << w->metaObject()->className() << " " << w->objectName().toStdString();
        gaveUp_ = true;
        if (auto* dialog = qobject_cast<QDialog*>(w)) Later(dialog, [dialog] { dialog->reject(); });
    }

    ShowWatcher watcher_{[this](QWidget* w) { Shown(w); }};
    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<QPointer<QWidget>> handled_;  // QPointer: a new window may reuse a freed address
    bool started_ = false;
    bool gaveUp_ = false;
};

// Puts port at the top of the main dialog's port list and selects it.
inline void SelectPort(QDialog* main, const std::string& port) {
    auto* combo = qobject_cast<QComboBox*>(Child(main, IDC_COMBO_PORT));
    ASSERT_NE(combo, nullptr);
    combo->insertItem(0, QString::fromStdString(port));
    combo->setCurrentIndex(0);
}

// Checks the operation's radio button (the operation code is its index in
// the group) with a click.
inline void SelectOperation(QDialog* main, int operation) {
    const int radios[] = {IDC_RADIO_DOWNLOAD, IDC_RADIO_UPLOAD, IDC_RADIO_UPDATE};
    ASSERT_TRUE(operation >= 0 && operation < static_cast<int>(std::size(radios)));
    auto* radio = qobject_cast<QRadioButton*>(Child(main, radios[operation]));
    ASSERT_NE(radio, nullptr);
    radio->click();
}

inline void PressStart(QDialog* main) {
    auto* start = qobject_cast<QPushButton*>(Child(main, IDOK));
    ASSERT_NE(start, nullptr);
    start->click();
}
