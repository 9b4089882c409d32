// The Qt backend's own declarations: the window of a running dialog and the
// handle of one control. Only ui/qt/*.cpp (and tests) include this.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "ui/ui.h"

struct UiControl {
    int id;
    CtlKind kind;
    unsigned flags;
    QWidget* widget;  // child of the dialog's window
};

class UiDialog final : public QDialog {
public:
    UiDialog(CDialog& owner, QWidget* parent);
    ~UiDialog() override;

    UiControl* Find(int id);
    // The radio buttons of the group that starts at control id.
    std::vector<UiControl*> RadioGroup(int id);
    void Bind(CCtl& control, UiControl* c);
    void End(int result);
    void FocusFirstTabStop();

    bool ended = false;
    int result = IDCANCEL;

protected:
    void reject() override;  // Escape and the window's close
    void accept() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Build();
    void Command(int id);

    CDialog& m_owner;
    std::vector<std::unique_ptr<UiControl>> m_controls;
    std::vector<CCtl*> m_bound;
};

QString UiText(const char* utf8);
// Icon number id from the application's resources: :/icons/<id>-16.xpm and
// :/icons/<id>-32.xpm.
QIcon UiLoadIcon(int id);
// Sets up the calls from other threads; on the user-interface thread, once
// there is an application object and before any worker starts.
void UiInitCrossThread();
// Runs call on the user-interface thread. wait: return only after it has run
// (at once when already there); else queue it and return at once.
void UiRunOnUiThread(std::function<void()> call, bool wait);
// Maps the dialog fonts named in templates to fonts this system has.
void UiInitFonts();
