// The dialog layer's Qt 6 Widgets backend (ui/backend.h): a dialog is a
// QDialog built from its template when it starts and destroyed when it ends.
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "ui/backend.h"

struct UiControl {
    int id;
    unsigned flags;
    QWidget* widget;  // child of the dialog's window, or of the frame around it
    const CtlTemplate* tmpl;
    QWidget* frame;                // the frame it lies in (its parent), or null
    const CtlTemplate* frameTmpl;  // and that frame's template
};

class UiWindow final : public QDialog {
public:
    UiWindow(const DlgTemplate& tmpl, UiEvents& events, QWidget* parent);

    UiControl* Find(int id);
    void End(int code);
    void FocusFirstTabStop();
    void AppendSysMenu(unsigned id, const std::string& text) { m_sysMenu.emplace_back(id, text); }
    void SetTitle(const QString& title);

    bool ended = false;
    int result = IDCANCEL;

protected:
    void reject() override { m_events.Command(IDCANCEL); }  // Escape and the window's close
    void accept() override { m_events.Command(IDOK); }
    // The window manager owns the real window menu: the entries appended to
    // it make up the dialog's context menu instead.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Build(const DlgTemplate& t);
    void Layout();

    const DlgTemplate& m_tmpl;
    UiEvents& m_events;
    std::vector<std::unique_ptr<UiControl>> m_controls;
    std::vector<std::pair<unsigned, std::string>> m_sysMenu;  // "" for a separator
};

namespace {

QString UiText(const std::string& utf8) {
    return QString::fromStdString(utf8);
}
QString UiText(const char* utf8) {
    return QString::fromUtf8(utf8 ? utf8 : "");
}

// Icon number id from the application's resources: :/icons/<id>-16.xpm and
// :/icons/<id>-32.xpm.
QIcon UiLoadIcon(int id) {
    QIcon icon;
    for (int size : {16, 32}) {
        QString path = QStringLiteral(":/icons/%1-%2.xpm").arg(id).arg(size);
        if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
    }
    return icon;
}

// Maps the dialog fonts named in templates to fonts this system has.
void UiInitFonts() {
    static bool done = false;
    if (done) return;
    done = true;
    // The dialogs ask for a Japanese proportional gothic; use what this system has.
    QFont::insertSubstitutions(QString::fromUtf8("ＭＳ Ｐゴシック"),
                               {QStringLiteral("IPAPGothic"), QString::fromUtf8("IPA Pゴシック"),
                                QStringLiteral("VL PGothic"), QStringLiteral("Noto Sans CJK JP"),
                                QStringLiteral("DejaVu Sans")});
}

// The font a dialog is drawn in: its template's, or the desktop's where that
// is larger, so that whoever has set a larger font for their eyes gets it.
QFont DialogFont(const DlgTemplate& t) {
    const QFont desktop = QApplication::font();
    if (QFontInfo(desktop).pointSizeF() > t.fontPoints) return desktop;
    QFont font(UiText(t.fontName));
    font.setPointSize(t.fontPoints);
    return font;
}

// How wide a caption needs its window to be: its text in the title bar's type
// (bold, at least the 14 pixels of Qt's own frame), and on either side room
// for what a frame puts beside a caption, an icon and three buttons. Qt's
// own frame, drawn where the compositor draws none (GNOME on Wayland,
// weston), centres the caption between 35 pixels on its left and 77 on its
// right, whatever buttons the window asks for.
constexpr int kFrameRoomBesideTitle = 80;

int TitleNeed(const QString& title) {
    if (title.isEmpty()) return 0;
    QFont font = QApplication::font();
    font.setBold(true);
    if (QFontInfo(font).pixelSize() < 14) font.setPixelSize(14);
    return QFontMetrics(font).horizontalAdvance(title) + 2 * kFrameRoomBesideTitle;
}

// The width a control's text needs in its font: what Qt's style draws around
// it included (a radio button's indicator, a button's margins and frame).
int TextNeed(QWidget* w, CtlKind kind) {
    switch (kind) {
        case CtlKind::Static:
        case CtlKind::Radio:
            return w->sizeHint().width();
        case CtlKind::PushButton:
        case CtlKind::DefPushButton: {
            // Not the size hint: the style puts a floor under a button's width
            // that has nothing to do with its text.
            auto* b = static_cast<QPushButton*>(w);
            QStyle* style = b->style();
            return b->fontMetrics().horizontalAdvance(b->text()) +
                   style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                   2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        }
        default:
            return 0;
    }
}

// Dialog units to pixels through the font's metrics, the classic way: the
// average width of the 52 Latin letters, rounded, and the line height. A font
// whose letters run wider in a control's text than on average (DejaVu Sans in
// "Data Transfer (TX->PC)") would cut that text, so the horizontal unit then
// grows until every text fits, and the whole dialog widens alike.
struct DialogUnits {
    double baseX;
    int baseY;
    explicit DialogUnits(const QFont& font) {
        QFontMetrics fm(font);
        int width = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (width / 26 + 1) / 2;
        baseY = fm.height();
    }
    // Widens the unit until px pixels fit in du units.
    void Fit(int px, int du) {
        if (du > 0) baseX = std::max(baseX, std::ceil(px * 4.0 / du * 100) / 100);
    }
    int X(int du) const { return static_cast<int>(std::lround(du * baseX / 4)); }
    int Y(int du) const { return (du * baseY + 4) / 8; }
};

bool TakesInput(CtlKind kind) {
    return kind == CtlKind::PushButton || kind == CtlKind::DefPushButton ||
           kind == CtlKind::ComboDropSorted || kind == CtlKind::Radio;
}

// Whether a control lies in a frame: its top left corner does (a drop-down
// list's height in the template includes its dropped list).
bool Contains(const CtlTemplate& outer, const CtlTemplate& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x < outer.x + outer.cx &&
           inner.y < outer.y + outer.cy;
}

template <typename Widget>
Widget* As(UiControl* c) {
    return static_cast<Widget*>(c->widget);
}

// A radio button of a group that is one tab stop, as in a Windows dialog: the
// arrow keys move to the group's next or previous button, round from the last
// to the first, and check it.
class UiRadio final : public QRadioButton {
public:
    UiRadio(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        const int step = key == Qt::Key_Down || key == Qt::Key_Right ? 1
                         : key == Qt::Key_Up || key == Qt::Key_Left  ? -1
                                                                     : 0;
        QButtonGroup* radios = group();
        if (!step || !radios || event->modifiers() & ~Qt::KeypadModifier) {
            QRadioButton::keyPressEvent(event);
            return;
        }
        const QList<QAbstractButton*> buttons = radios->buttons();
        const auto count = buttons.size();
        const auto at = buttons.indexOf(this);
        for (qsizetype k = 1; k < count; ++k) {
            QAbstractButton* next = buttons[((at + step * k) % count + count) % count];
            if (!next->isEnabled() || next->isHidden()) continue;
            next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            if (!next->isChecked()) next->click();
            break;
        }
        event->accept();
    }
};

// A group that is one tab stop keeps it at its checked button (at its first
// while none is checked); the others are reached by the arrow keys or a click.
void KeepTabStopAtChecked(QButtonGroup* radios) {
    const QList<QAbstractButton*> buttons = radios->buttons();
    QAbstractButton* stop = buttons.isEmpty() ? nullptr : buttons.first();
    for (QAbstractButton* b : buttons)
        if (b->isChecked()) {
            stop = b;
            break;
        }
    for (QAbstractButton* b : buttons)
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

}  // namespace

UiWindow::UiWindow(const DlgTemplate& tmpl, UiEvents& events, QWidget* parent)
    : QDialog(parent), m_tmpl(tmpl), m_events(events) {
    Build(tmpl);
}

void UiWindow::Build(const DlgTemplate& t) {
    setObjectName(QString::number(t.id));
    // A fixed-size dialog offers its close box at most: no minimising or
    // maximising.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & DLG_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setSizeGripEnabled(false);
    setFont(DialogFont(t));

    // The frames first: each control inside one is made its child, so that a
    // screen reader finds the controls in the frame that groups them.
    std::vector<std::pair<const CtlTemplate*, QWidget*>> frames;
    for (int i = 0; i < t.controlCount; ++i) {
        const CtlTemplate& ct = t.controls[i];
        if (ct.kind != CtlKind::GroupBox) continue;
        auto* g = new QGroupBox(UiText(ct.text), this);
        frames.emplace_back(&ct, g);
    }
    // The smallest frame around a control, if any.
    auto frameOf = [&](const CtlTemplate& ct) {
        std::pair<const CtlTemplate*, QWidget*> best{nullptr, nullptr};
        for (const auto& frame : frames) {
            const CtlTemplate& f = *frame.first;
            if (&f != &ct && Contains(f, ct) &&
                (!best.first || long{f.cx} * f.cy < long{best.first->cx} * best.first->cy))
                best = frame;
        }
        return best;
    };

    QButtonGroup* radios = nullptr;
    bool radiosTabStop = false;
    std::vector<QButtonGroup*> tabStopGroups;
    QWidget* lastTabStop = nullptr;
    std::size_t nextFrame = 0;
    for (int i = 0; i < t.controlCount; ++i) {
        const CtlTemplate& ct = t.controls[i];
        const QString text = UiText(ct.text);
        const auto [frameTmpl, frame] = frameOf(ct);
        QWidget* parent = frame ? frame : this;
        QWidget* w = nullptr;
        if (ct.flags & CTL_GROUP) radios = nullptr;
        switch (ct.kind) {
            case CtlKind::PushButton:
            case CtlKind::DefPushButton: {
                auto* b = new QPushButton(text, parent);
                b->setDefault(ct.kind == CtlKind::DefPushButton);
                int id = ct.id;
                connect(b, &QPushButton::clicked, this, [this, id] { m_events.Command(id); });
                w = b;
                break;
            }
            case CtlKind::ComboDropSorted:
                w = new QComboBox(parent);
                break;
            case CtlKind::Static: {
                auto* l = new QLabel(text, parent);
                l->setTextFormat(Qt::PlainText);
                l->setAlignment(Qt::AlignLeft |
                                ((ct.flags & CTL_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop));
                w = l;
                break;
            }
            case CtlKind::Radio: {
                // Auto-exclusive, as a radio button is, which is also how a
                // screen reader knows it for one; the group decides which
                // buttons exclude each other.
                auto* r = new UiRadio(text, parent);
                if (!radios) {
                    radios = new QButtonGroup(this);
                    radiosTabStop = ct.flags & CTL_TABSTOP;
                    if (radiosTabStop) {
                        tabStopGroups.push_back(radios);
                        connect(radios, &QButtonGroup::buttonToggled, this,
                                [radios] { KeepTabStopAtChecked(radios); });
                    }
                }
                radios->addButton(r);
                w = r;
                break;
            }
            case CtlKind::GroupBox:
                w = frames[nextFrame++].second;
                if (w->parentWidget() != parent) w->setParent(parent);
                break;
            case CtlKind::Progress: {
                auto* p = new QProgressBar(parent);
                p->setTextVisible(false);
                p->setRange(0, 100);
                p->setValue(0);
                w = p;
                break;
            }
            case CtlKind::Icon: {
                auto* l = new QLabel(parent);
                l->setPixmap(UiLoadIcon(std::atoi(ct.text ? ct.text : "0")).pixmap(32, 32));
                w = l;
                break;
            }
        }
        if (ct.id != IDC_STATIC) w->setObjectName(QString::number(ct.id));
        // No control has a menu of its own; the request goes up to the
        // dialog's (a drop-down list would otherwise keep the menu key's).
        w->setContextMenuPolicy(Qt::NoContextMenu);
        if (ct.accName) w->setAccessibleName(UiText(ct.accName));
        const bool inTabStopGroup = ct.kind == CtlKind::Radio && radiosTabStop;
        if ((ct.flags & CTL_TABSTOP) || inTabStopGroup) {
            w->setFocusPolicy(Qt::StrongFocus);
            if (lastTabStop) QWidget::setTabOrder(lastTabStop, w);
            lastTabStop = w;
        } else {
            w->setFocusPolicy(TakesInput(ct.kind) ? Qt::ClickFocus : Qt::NoFocus);
        }
        m_controls.push_back(
            std::make_unique<UiControl>(UiControl{ct.id, ct.flags, w, &ct, frame, frameTmpl}));
    }
    for (QButtonGroup* group : tabStopGroups) KeepTabStopAtChecked(group);
    for (auto& c : m_controls) {
        if (!c->tmpl->labelFor) continue;
        if (UiControl* target = Find(c->tmpl->labelFor))
            if (auto* label = qobject_cast<QLabel*>(c->widget)) label->setBuddy(target->widget);
    }
    // A screen reader walks the controls in their windows' order: the
    // template's, each frame where its first control is.
    std::vector<QWidget*> placed;
    for (auto& c : m_controls) {
        for (QWidget* w : {c->frame, c->widget}) {
            if (!w || std::find(placed.begin(), placed.end(), w) != placed.end()) continue;
            w->raise();
            placed.push_back(w);
        }
    }
    SetTitle(UiText(t.caption));
}

// Places the controls in pixels, from the units of the dialog's font and the
// room its texts and its caption need.
void UiWindow::Layout() {
    const DlgTemplate& t = m_tmpl;
    DialogUnits du(font());
    for (auto& c : m_controls) du.Fit(TextNeed(c->widget, c->tmpl->kind), c->tmpl->cx);
    du.Fit(TitleNeed(windowTitle()), t.cx);
    setFixedSize(du.X(t.cx), du.Y(t.cy));
    auto rect = [&du](const CtlTemplate& ct) {
        return QRect(du.X(ct.x), du.Y(ct.y), du.X(ct.cx), du.Y(ct.cy));
    };
    for (auto& c : m_controls) {
        const CtlTemplate& ct = *c->tmpl;
        QRect geometry = rect(ct);
        // The template's height of a drop-down list includes the dropped list.
        if (ct.kind == CtlKind::ComboDropSorted) geometry.setHeight(c->widget->sizeHint().height());
        if (ct.kind == CtlKind::Icon) geometry.setSize(QSize(32, 32));
        if (c->frameTmpl) geometry.translate(-rect(*c->frameTmpl).topLeft());
        c->widget->setGeometry(geometry);
    }
}

void UiWindow::SetTitle(const QString& title) {
    setWindowTitle(title);
    for (auto& c : m_controls)
        if (c->tmpl->kind == CtlKind::Progress) c->widget->setAccessibleName(title);
    Layout();
}

UiControl* UiWindow::Find(int id) {
    for (auto& c : m_controls)
        if (c->id == id) return c.get();
    return nullptr;
}

void UiWindow::End(int code) {
    ended = true;
    result = code;
    QDialog::done(code);
}

void UiWindow::FocusFirstTabStop() {
    for (auto& c : m_controls) {
        if (c->flags & CTL_TABSTOP) {
            c->widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

// From the keyboard (the menu key, from whichever control has the focus) the
// first entry is highlighted, so that one Enter chooses it.
void UiWindow::contextMenuEvent(QContextMenuEvent* event) {
    if (m_sysMenu.empty()) return;
    QMenu menu(this);
    QAction* first = nullptr;
    for (const auto& [id, text] : m_sysMenu) {
        if (text.empty()) {
            menu.addSeparator();
        } else {
            QAction* a = menu.addAction(UiText(text));
            a->setData(id);
            if (!first) first = a;
        }
    }
    if (event->reason() == QContextMenuEvent::Keyboard && first) menu.setActiveAction(first);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen) m_events.SysCommand(chosen->data().toUInt());
}

// ---------------------------------------------------------------------------

void UiRunApplication(int argc, char** argv, const std::string& desktopId,
                      const std::function<void()>& body) {
    QApplication app(argc, argv);
    // The desktop finds the launcher and icon by this name (on Wayland it is
    // the windows' app id; without it Qt would make one up).
    if (!desktopId.empty()) QGuiApplication::setDesktopFileName(UiText(desktopId));
    UiInitFonts();
    body();
}

int UiRunModal(const DlgTemplate& tmpl, UiWindow* owner, UiEvents& events) {
    UiInitFonts();
    UiWindow window(tmpl, events, owner ? owner : QApplication::activeModalWidget());
    if (events.Created(&window)) window.FocusFirstTabStop();
    if (!window.ended) window.exec();
    return window.result;
}

void UiEndModal(UiWindow* window, int code) {
    window->End(code);
}

void UiSetTitle(UiWindow* window, const std::string& text) {
    window->SetTitle(UiText(text));
}

void UiSetIcon(UiWindow* window, int iconId) {
    window->setWindowIcon(UiLoadIcon(iconId));
}

void UiAppendSysMenu(UiWindow* window, unsigned id, const std::string& text) {
    window->AppendSysMenu(id, text);
}

UiControl* UiFindControl(UiWindow* window, int id) {
    return window->Find(id);
}

bool UiGetCheck(UiControl* control) {
    return As<QRadioButton>(control)->isChecked();
}

void UiSetCheck(UiControl* control, bool checked) {
    auto* radio = As<QRadioButton>(control);
    // An exclusive group refuses to clear its checked button, so lift it
    // while the layer sets the group's buttons one by one.
    QButtonGroup* exclusive = radio->group();
    if (exclusive) exclusive->setExclusive(false);
    radio->setChecked(checked);
    if (exclusive) exclusive->setExclusive(true);
}

int UiComboAdd(UiControl* control, const std::string& text) {
    auto* combo = As<QComboBox>(control);
    // Sorted as text, byte by byte; an equal entry goes after those already there.
    int index = 0;
    while (index < combo->count() && combo->itemText(index).toStdString() <= text) ++index;
    combo->insertItem(index, UiText(text));
    // Port paths are longer than the box is wide: let the dropped list show them whole.
    combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) + 8);
    return index;
}

int UiComboCount(UiControl* control) {
    return As<QComboBox>(control)->count();
}

int UiComboSelection(UiControl* control) {
    return As<QComboBox>(control)->currentIndex();
}

void UiComboSelect(UiControl* control, int index) {
    As<QComboBox>(control)->setCurrentIndex(index);
}

std::string UiComboText(UiControl* control, int index) {
    return As<QComboBox>(control)->itemText(index).toStdString();
}

void UiProgressSetRange(UiControl* control, int lower, int upper) {
    // An empty range would show Qt's busy animation; keep an empty bar instead.
    As<QProgressBar>(control)->setRange(lower, std::max(upper, lower + 1));
}

int UiProgressPos(UiControl* control) {
    return As<QProgressBar>(control)->value();
}

void UiProgressSetPos(UiControl* control, int position) {
    auto* bar = As<QProgressBar>(control);
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
}

void UiMessageBox(UiWindow* owner, const std::string& text, MsgIcon icon,
                  const std::string& detail) {
    QMessageBox::Icon qicon = icon == MsgIcon::Error         ? QMessageBox::Critical
                              : icon == MsgIcon::Information ? QMessageBox::Information
                                                             : QMessageBox::NoIcon;
    QWidget* parent = owner ? owner : QApplication::activeModalWidget();
    QMessageBox box(qicon, QCoreApplication::applicationName(), UiText(text), QMessageBox::Ok,
                    parent);
    // Plain text: a reason may hold a file's or a port's name, which must not
    // be read as markup.
    if (!detail.empty()) {
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(UiText(detail));
    }
    // At least as wide as its caption needs: the box sizes itself to its
    // layout, so a row of that width goes below the rest.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(TitleNeed(box.windowTitle()), 0), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box.exec();
}

bool UiFileDialog(bool open, const std::string& title, const std::vector<UiFileFilter>& filters,
                  bool overwritePrompt, std::string& path) {
    QFileDialog dialog(QApplication::activeModalWidget(), UiText(title), QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // AnyFile for open dialogs too: a typed name of a missing file is a choice.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!open && !overwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);

    // Each entry shows its label. Qt reads the pattern from the last
    // parentheses and hides them; "*.*" means every file.
    QStringList names;
    for (const UiFileFilter& f : filters) {
        QString pattern = f.pattern == "*.*" ? QStringLiteral("*") : UiText(f.pattern);
        names << UiText(f.label) + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    if (!names.isEmpty()) {
        dialog.setNameFilters(names);
        dialog.selectNameFilter(names.first());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    return true;
}

// ---------------------------------------------------------------------------
// The wake-up: a byte written into a pipe, which a socket notifier on the
// user-interface thread sees in whatever event loop runs.

namespace {

int g_wakeFds[2] = {-1, -1};
QPointer<QSocketNotifier> g_wakeNotifier;

}  // namespace

void UiInitWake() {
    if (g_wakeNotifier) return;
    if (g_wakeFds[0] < 0 && pipe2(g_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_wakeNotifier =
        new QSocketNotifier(g_wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(g_wakeNotifier, &QSocketNotifier::activated, [] {
        char bytes[64];
        while (read(g_wakeFds[0], bytes, sizeof bytes) > 0) {
        }
        UiRunPosted();
    });
}

void UiWake() {
    const char wake = 1;
    // A full pipe already holds a wake-up; the byte isn't needed then.
    [[maybe_unused]] ssize_t written = write(g_wakeFds[1], &wake, 1);
}
