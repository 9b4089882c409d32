#include "transfer/progressdlg.h"

#include <iterator>

namespace {

const CtlTemplate kProgressControls[] = {
    {IDOK, CtlKind::DefPushButton, "Cancel", 70, 25, 45, 14, CTL_TABSTOP},
    {IDC_PROGRESS, CtlKind::Progress, "Progress1", 5, 10, 175, 10, 0},
};

// No window menu, so no close box: the worker decides when the dialog ends.
const DlgTemplate kProgressTemplate = {
    IDD_PROGRESS, "", 183, 49, "ＭＳ Ｐゴシック", 9, 0,
    kProgressControls, static_cast<int>(std::size(kProgressControls)),
};

}  // namespace

CProgressDlg::CProgressDlg(CDialog* parent) : CDialog(kProgressTemplate, parent) {}

CProgressDlg::~CProgressDlg() {
    // DoModal ends only after the join in OnClose; this is the last guard.
    if (m_hThread.joinable()) m_hThread.join();
}

void CProgressDlg::SetRange(int maximum) { m_ctrlProgress.SetRange(0, maximum); }
int CProgressDlg::GetPos() { return m_ctrlProgress.GetPos(); }
void CProgressDlg::SetPos(int position) { m_ctrlProgress.SetPos(position); }
void CProgressDlg::PostClose() { CDialog::PostClose(); }

void CProgressDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS, m_ctrlProgress);
}

bool CProgressDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_pProgress = this;
    m_ctrlProgress.SetRange(0, XferInitialRange(*this));
    m_ctrlProgress.SetPos(0);
    m_bCancel = false;
    SetWindowText(XferTitle(m_nOperation));
    m_hThread = XferStart(*this);
    if (!m_hThread.joinable()) CDialog::PostClose();  // no worker for this code: nothing to wait for
    return true;
}

void CProgressDlg::RequestCancel() { m_bCancel = true; }
void CProgressDlg::OnOK() { RequestCancel(); }
void CProgressDlg::OnCancel() { RequestCancel(); }

void CProgressDlg::OnClose() {
    if (m_hThread.joinable()) m_hThread.join();
    EndDialog(IDCANCEL);
}
