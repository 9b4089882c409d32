// CDialog on a QDialog: the window is built from the template when DoModal
// starts and destroyed when it returns.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdlib>

#include "ui/qt/uiqt.h"

namespace {

// Dialog units to pixels through the font's metrics, the classic way: the
// average width of the 52 Latin letters, rounded, and the line height.
struct DialogUnits {
    // Pixel size of the font's average letter; a horizontal unit is a quarter of baseX, a vertical
    // unit an eighth of baseY.
    int baseX, baseY;
    explicit DialogUnits(const QFont& font) {
        QFontMetrics fm(font);
        int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // Dividing by 26 gives twice the average width, so adding 1 before halving rounds to
        // nearest: 390 pixels give 15, then 8.
        baseX = (width / 26 + 1) / 2;
        baseY = fm.height();
    }
    // Adding half the divisor rounds to nearest: with baseX 7, 50 units are 352 / 4 = 88 pixels.
    int X(int du) const { return (du * baseX + 2) / 4; }
    int Y(int du) const { return (du * baseY + 4) / 8; }
};

// Kinds that a click may focus even when the template gives them no tab stop.
bool TakesInput(CtlKind kind) {
    return kind == CtlKind::PushButton || kind == CtlKind::DefPushButton ||
           kind == CtlKind::ComboDropSorted || kind == CtlKind::Radio;
}

}  // namespace

// Build runs before DoModal has stored the new window in the owner's m_pWnd, so it reaches the
// template through m_owner.
UiDialog::UiDialog(CDialog& owner, QWidget* parent) : QDialog(parent), m_owner(owner) {
    Build();
}

// Bound control objects outlive the window. Clearing their pointers keeps them from reaching freed
// UiControls and lets the next run bind them again.
UiDialog::~UiDialog() {
    for (CCtl* c : m_bound) c->m_pCtl = nullptr;
}

// One pass in template order, which also fixes the tab order, the radio groups and which control
// Find meets first.
void UiDialog::Build() {
    const DlgTemplate& t = m_owner.m_tmpl;
    // Font substitutions must be in place before the font below is measured. The cross-thread
    // setup takes the calling thread as the user-interface thread, so this has to run there, with
    // the application object alive.
    UiInitFonts();
    UiInitCrossThread();
    setObjectName(QString::number(t.id));
    setWindowTitle(UiText(t.caption));
    // CustomizeWindowHint drops Qt's default title bar buttons, so the close button needs
    // DLG_SYSMENU.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & DLG_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setSizeGripEnabled(false);

    QFont font(UiText(t.fontName));
    font.setPointSize(t.fontPoints);
    setFont(font);
    DialogUnits du(font);
    setFixedSize(du.X(t.cx), du.Y(t.cy));

    // The group being filled, created at the first radio button after a CTL_GROUP control. The
    // flag is tested before the switch, so a radio button carrying it starts the new group itself.
    QButtonGroup* radios = nullptr;
    QWidget* lastTabStop = nullptr;
    std::vector<QWidget*> frames;
    for (int i = 0; i < t.controlCount; ++i) {
        const CtlTemplate& ct = t.controls[i];
        QString text = UiText(ct.text);
        QWidget* w = nullptr;
        QRect geometry(du.X(ct.x), du.Y(ct.y), du.X(ct.cx), du.Y(ct.cy));
        if (ct.flags & CTL_GROUP) radios = nullptr;
        switch (ct.kind) {
            case CtlKind::PushButton:
            case CtlKind::DefPushButton: {
                auto* b = new QPushButton(text, this);
                b->setDefault(ct.kind == CtlKind::DefPushButton);
                // The click handler outlives this pass of the loop, so it keeps its own copy of
                // the id.
                int id = ct.id;
                connect(b, &QPushButton::clicked, this, [this, id] { Command(id); });
                w = b;
                break;
            }
            case CtlKind::ComboDropSorted: {
                auto* c = new QComboBox(this);
                // The template's height includes the dropped list.
                geometry.setHeight(c->sizeHint().height());
                w = c;
                break;
            }
            case CtlKind::Static: {
                auto* l = new QLabel(text, this);
                l->setTextFormat(Qt::PlainText);
                l->setAlignment(Qt::AlignLeft | ((ct.flags & CTL_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop));
                // A substitute font may run a little wider than the one the
                // template was laid out for: let a short label keep its last letters.
                geometry.setWidth(std::max(geometry.width(), l->sizeHint().width()));
                w = l;
                break;
            }
            case CtlKind::Radio: {
                auto* r = new QRadioButton(text, this);
                // Auto-exclusivity would span all radio buttons of one parent, here the whole
                // dialog; the button group limits it to the template's group.
                r->setAutoExclusive(false);
                if (!radios) radios = new QButtonGroup(this);
                radios->addButton(r);
                w = r;
                break;
            }
            case CtlKind::GroupBox: {
                auto* g = new QGroupBox(text, this);
                // A frame lies under the controls it frames and takes no clicks.
                g->setAttribute(Qt::WA_TransparentForMouseEvents);
                frames.push_back(g);
                w = g;
                break;
            }
            case CtlKind::Progress: {
                auto* p = new QProgressBar(this);
                p->setTextVisible(false);
                p->setRange(0, 100);
                p->setValue(0);
                w = p;
                break;
            }
            case CtlKind::Icon: {
                auto* l = new QLabel(this);
                // The control's text is the icon number in decimal; null text counts as 0.
                l->setPixmap(UiLoadIcon(std::atoi(ct.text ? ct.text : "0")).pixmap(32, 32));
                geometry.setSize(QSize(32, 32));
                w = l;
                break;
            }
        }
        w->setGeometry(geometry);
        if (ct.id != IDC_STATIC) w->setObjectName(QString::number(ct.id));
        if (ct.flags & CTL_TABSTOP) {
            w->setFocusPolicy(Qt::StrongFocus);
            // Links each tab stop to the one before it: A, B, C become A to B, then B to C.
            if (lastTabStop) QWidget::setTabOrder(lastTabStop, w);
            lastTabStop = w;
        } else {
            w->setFocusPolicy(TakesInput(ct.kind) ? Qt::ClickFocus : Qt::NoFocus);
        }
        // The widget belongs to its Qt parent; UiControl only points to it. Each UiControl has its
        // own allocation, so pointers from Find stay valid as the vector grows.
        m_controls.push_back(std::make_unique<UiControl>(UiControl{ct.id, ct.kind, ct.flags, w}));
    }
    // Later siblings stack on top, so frames go to the bottom once all controls exist.
    for (QWidget* f : frames) f->lower();
}

UiControl* UiDialog::Find(int id) {
    for (auto& c : m_controls)
        if (c->id == id) return c.get();
    return nullptr;
}

// The flag is tested before inside is set, so the first control's own CTL_GROUP doesn't end the
// walk. An unknown id gives an empty group.
std::vector<UiControl*> UiDialog::RadioGroup(int id) {
    std::vector<UiControl*> group;
    bool inside = false;
    for (auto& c : m_controls) {
        if (inside && (c->flags & CTL_GROUP)) break;
        if (c->id == id) inside = true;
        if (inside && c->kind == CtlKind::Radio) group.push_back(c.get());
    }
    return group;
}

void UiDialog::Bind(CCtl& control, UiControl* c) {
    control.m_pCtl = c;
    m_bound.push_back(&control);
}

// DoModal reads these two fields, not exec's return value, so ending works even from OnInitDialog,
// before exec has started. The window itself lives until DoModal resets it.
void UiDialog::End(int code) {
    ended = true;
    result = code;
    QDialog::done(code);
}

void UiDialog::FocusFirstTabStop() {
    for (auto& c : m_controls) {
        if (c->flags & CTL_TABSTOP) {
            c->widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

// The base versions aren't called: a handler that doesn't call EndDialog leaves the window open.
void UiDialog::reject() { m_owner.OnCancel(); }
void UiDialog::accept() { m_owner.OnOK(); }

void UiDialog::Command(int id) {
    if (id == IDOK) m_owner.OnOK();
    else if (id == IDCANCEL) m_owner.OnCancel();
}

// The entries are read from the owner at each opening, so ones appended while the dialog runs
// appear next time.
void UiDialog::contextMenuEvent(QContextMenuEvent* event) {
    if (m_owner.m_sysMenu.empty()) return;
    QMenu menu(this);
    for (const auto& [id, text] : m_owner.m_sysMenu) {
        if (text.empty()) {
            menu.addSeparator();
        } else {
            QAction* a = menu.addAction(QString::fromStdString(text));
            a->setData(id);
        }
    }
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen) m_owner.OnSysCommand(chosen->data().toUInt());
}

// ---------------------------------------------------------------------------

CDialog::CDialog(const DlgTemplate& tmpl, CDialog* parent) : m_tmpl(tmpl), m_pParent(parent) {}

// Defined where UiDialog is complete, as deleting it through m_pWnd requires.
CDialog::~CDialog() = default;

// m_pWnd is set before OnInitDialog because UpdateData and EndDialog do nothing without it.
int CDialog::DoModal() {
    QWidget* owner = m_pParent && m_pParent->m_pWnd ? m_pParent->m_pWnd.get()
                                                     : QApplication::activeModalWidget();
    m_pWnd = std::make_unique<UiDialog>(*this, owner);
    if (!m_strCaption.empty()) m_pWnd->setWindowTitle(QString::fromStdString(m_strCaption));
    if (m_nIcon) m_pWnd->setWindowIcon(UiLoadIcon(m_nIcon));
    if (OnInitDialog()) m_pWnd->FocusFirstTabStop();
    // OnInitDialog may already have ended the dialog; exec would show it again and wait for a
    // second end.
    if (!m_pWnd->ended) m_pWnd->exec();
    int result = m_pWnd->result;
    m_pWnd.reset();
    return result;
}

void CDialog::EndDialog(int result) {
    if (m_pWnd) m_pWnd->End(result);
}

bool CDialog::UpdateData(bool save) {
    if (!m_pWnd) return false;
    CDataExchange dx{save, this};
    DoDataExchange(&dx);
    return true;
}

// An empty caption clears a running window's title, but at the next start it leaves the template's
// caption in place.
void CDialog::SetWindowText(const char* text) {
    m_strCaption = text ? text : "";
    if (m_pWnd) m_pWnd->setWindowTitle(QString::fromStdString(m_strCaption));
}

void CDialog::SetIcon(int iconId) {
    m_nIcon = iconId;
    if (m_pWnd) m_pWnd->setWindowIcon(UiLoadIcon(iconId));
}

int CDialog::MessageBox(const char* text, MsgIcon icon) {
    QMessageBox::Icon qicon = icon == MsgIcon::Error         ? QMessageBox::Critical
                              : icon == MsgIcon::Information ? QMessageBox::Information
                                                             : QMessageBox::NoIcon;
    QWidget* owner = m_pWnd ? m_pWnd.get() : QApplication::activeModalWidget();
    QMessageBox box(qicon, QCoreApplication::applicationName(), UiText(text), QMessageBox::Ok, owner);
    box.exec();
    return IDOK;
}

// Queued without waiting, so OnClose runs from the event loop, not inside the caller. The dialog
// may end first, hence the second check; the CDialog object must still exist then.
void CDialog::PostClose() {
    if (!m_pWnd) return;
    UiRunOnUiThread([this] {
        if (m_pWnd) OnClose();
    }, false);
}

// Null text becomes id 0 with an empty string, which the context menu shows as a separator.
void CDialog::AppendSysMenu(unsigned id, const char* text) {
    m_sysMenu.emplace_back(text ? id : 0u, text ? text : "");
}

// ---------------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int id, CCtl& control) {
    // UpdateData has checked that the window exists. Binding ignores the exchange direction, and
    // an unknown id leaves the control unbound.
    UiDialog* wnd = pDX->m_pDlgWnd->m_pWnd.get();
    if (control.m_pCtl) return;  // bound by an earlier exchange
    if (UiControl* c = wnd->Find(id)) wnd->Bind(control, c);
}

// The value is an index within the group, not a control id. Saving gives -1 when nothing is
// checked; loading -1 clears every button, and loading 1 into three buttons checks the second.
void DDX_Radio(CDataExchange* pDX, int id, int& value) {
    std::vector<UiControl*> group = pDX->m_pDlgWnd->m_pWnd->RadioGroup(id);
    if (pDX->m_bSaveAndValidate) {
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (static_cast<QRadioButton*>(group[i]->widget)->isChecked()) value = static_cast<int>(i);
        return;
    }
    if (group.empty()) return;
    // The exclusive group refuses to clear its checked button, so lift it while loading.
    QButtonGroup* exclusive = static_cast<QRadioButton*>(group[0]->widget)->group();
    if (exclusive) exclusive->setExclusive(false);
    for (size_t i = 0; i < group.size(); ++i)
        static_cast<QRadioButton*>(group[i]->widget)->setChecked(static_cast<int>(i) == value);
    if (exclusive) exclusive->setExclusive(true);
}

void DDX_CBString(CDataExchange* pDX, int id, std::string& value) {
    UiControl* c = pDX->m_pDlgWnd->m_pWnd->Find(id);
    if (!c) return;
    auto* combo = static_cast<QComboBox*>(c->widget);
    if (pDX->m_bSaveAndValidate) {
        value = combo->currentIndex() < 0 ? std::string() : combo->currentText().toStdString();
        return;
    }
    // A text that isn't in the list, or differs in case, leaves the current selection alone, as
    // does an empty value.
    int index = combo->findText(QString::fromStdString(value), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!value.empty() && index >= 0) combo->setCurrentIndex(index);
}
