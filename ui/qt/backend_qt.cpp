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
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ui/backend.h"

struct UiControl {
    int id;
    unsigned flags;
    QWidget* widget;  // child of the dialog's window
};

class UiWindow final : public QDialog {
public:
    UiWindow(const DlgTemplate& tmpl, UiEvents& events, QWidget* parent);

    UiControl* Find(int id);
    void End(int code);
    void FocusFirstTabStop();
    void AppendSysMenu(unsigned id, const std::string& text) { m_sysMenu.emplace_back(id, text); }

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

// Dialog units to pixels through the font's metrics, the classic way: the
// average width of the 52 Latin letters, rounded, and the line height.
struct DialogUnits {
    int baseX, baseY;
    explicit DialogUnits(const QFont& font) {
        QFontMetrics fm(font);
        int width = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (width / 26 + 1) / 2;
        baseY = fm.height();
    }
    int X(int du) const { return (du * baseX + 2) / 4; }
    int Y(int du) const { return (du * baseY + 4) / 8; }
};

bool TakesInput(CtlKind kind) {
    return kind == CtlKind::PushButton || kind == CtlKind::DefPushButton ||
           kind == CtlKind::ComboDropSorted || kind == CtlKind::Radio;
}

template <typename Widget>
Widget* As(UiControl* c) {
    return static_cast<Widget*>(c->widget);
}

}  // namespace

UiWindow::UiWindow(const DlgTemplate& tmpl, UiEvents& events, QWidget* parent)
    : QDialog(parent), m_events(events) {
    Build(tmpl);
}

void UiWindow::Build(const DlgTemplate& t) {
    setObjectName(QString::number(t.id));
    setWindowTitle(UiText(t.caption));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & DLG_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setSizeGripEnabled(false);

    QFont font(UiText(t.fontName));
    font.setPointSize(t.fontPoints);
    setFont(font);
    DialogUnits du(font);
    setFixedSize(du.X(t.cx), du.Y(t.cy));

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
                int id = ct.id;
                connect(b, &QPushButton::clicked, this, [this, id] { m_events.Command(id); });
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
                l->setAlignment(Qt::AlignLeft |
                                ((ct.flags & CTL_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop));
                // A substitute font may run a little wider than the one the
                // template was laid out for: let a short label keep its last letters.
                geometry.setWidth(std::max(geometry.width(), l->sizeHint().width()));
                w = l;
                break;
            }
            case CtlKind::Radio: {
                auto* r = new QRadioButton(text, this);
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
            if (lastTabStop) QWidget::setTabOrder(lastTabStop, w);
            lastTabStop = w;
        } else {
            w->setFocusPolicy(TakesInput(ct.kind) ? Qt::ClickFocus : Qt::NoFocus);
        }
        m_controls.push_back(std::make_unique<UiControl>(UiControl{ct.id, ct.flags, w}));
    }
    for (QWidget* f : frames) f->lower();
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

void UiWindow::contextMenuEvent(QContextMenuEvent* event) {
    if (m_sysMenu.empty()) return;
    QMenu menu(this);
    for (const auto& [id, text] : m_sysMenu) {
        if (text.empty()) {
            menu.addSeparator();
        } else {
            QAction* a = menu.addAction(UiText(text));
            a->setData(id);
        }
    }
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen) m_events.SysCommand(chosen->data().toUInt());
}

// ---------------------------------------------------------------------------

void UiRunApplication(int argc, char** argv, const std::function<void()>& body) {
    QApplication app(argc, argv);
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
    window->setWindowTitle(UiText(text));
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
