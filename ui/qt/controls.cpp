// The control objects over their Qt widgets.
#include <QAbstractItemView>
#include <QComboBox>
#include <QProgressBar>

#include <algorithm>

#include "ui/qt/uiqt.h"

namespace {

QComboBox* Combo(UiControl* c) { return c ? static_cast<QComboBox*>(c->widget) : nullptr; }

// A worker's call returns only after the user-interface thread has handled it.
void OnUiThread(std::function<void()> f) { UiRunOnUiThread(std::move(f), true); }

}  // namespace

int CComboBox::AddString(const char* text) {
    QComboBox* combo = Combo(m_pCtl);
    if (!combo) return -1;
    // Sorted as text, byte by byte; an equal entry goes after those already there.
    const std::string entry = text ? text : "";
    int index = 0;
    while (index < combo->count() && combo->itemText(index).toStdString() <= entry) ++index;
    combo->insertItem(index, QString::fromStdString(entry));
    // Port paths are longer than the box is wide: let the dropped list show them whole.
    combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) + 8);
    return index;
}

int CComboBox::GetCount() const {
    QComboBox* combo = Combo(m_pCtl);
    return combo ? combo->count() : 0;
}

int CComboBox::SetCurSel(int index) {
    QComboBox* combo = Combo(m_pCtl);
    if (!combo) return -1;
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        return -1;
    }
    combo->setCurrentIndex(index);
    return index;
}

int CComboBox::GetCurSel() const {
    QComboBox* combo = Combo(m_pCtl);
    return combo ? combo->currentIndex() : -1;
}

std::string CComboBox::GetLBText(int index) const {
    QComboBox* combo = Combo(m_pCtl);
    if (!combo || index < 0 || index >= combo->count()) return {};
    return combo->itemText(index).toStdString();
}

void CProgressCtrl::SetRange(int lower, int upper) {
    if (!m_pCtl) return;
    auto* bar = static_cast<QProgressBar*>(m_pCtl->widget);
    // An empty range would show Qt's busy animation; keep an empty bar instead.
    OnUiThread([bar, lower, upper] { bar->setRange(lower, std::max(upper, lower + 1)); });
}

int CProgressCtrl::GetPos() const {
    if (!m_pCtl) return 0;
    auto* bar = static_cast<QProgressBar*>(m_pCtl->widget);
    int position = 0;
    OnUiThread([bar, &position] { position = bar->value(); });
    return position;
}

int CProgressCtrl::SetPos(int position) {
    if (!m_pCtl) return 0;
    auto* bar = static_cast<QProgressBar*>(m_pCtl->widget);
    int previous = 0;
    OnUiThread([bar, position, &previous] {
        previous = bar->value();
        // Out-of-range positions are clamped, as a progress bar should.
        bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    });
    return previous;
}
