/*
 * Runs one transfer's worker thread behind a modal dialog. OnInitDialog passes this object to
 * XferStart as the job, with m_pProgress pointing back to it for progress calls. The buttons only
 * raise m_bCancel; the dialog ends through PostClose and OnClose, which joins the thread before
 * EndDialog.
 */
#include "app/progressdlg.h"

#include "app/resource.h"

CProgressDlg::CProgressDlg(CDialog* parent) : CDialog(kProgressTemplate, parent) {}

CProgressDlg::~CProgressDlg() {
    // DoModal ends only after the join in OnClose; this is the last guard.
    if (m_hThread.joinable()) m_hThread.join();
}

void CProgressDlg::SetRange(int maximum) {
    m_ctrlProgress.SetRange(0, maximum);
}
int CProgressDlg::GetPos() {
    return m_ctrlProgress.GetPos();
}
void CProgressDlg::SetPos(int position) {
    m_ctrlProgress.SetPos(position);
}
void CProgressDlg::PostClose() {
    CDialog::PostClose();
}

void CProgressDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS, m_ctrlProgress);
}

bool CProgressDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_pProgress = this;
    m_ctrlProgress.SetRange(0, XferInitialRange(*this));
    m_ctrlProgress.SetPos(0);
    // Cleared before XferStart, since the worker may read the job as soon as it starts.
    m_bCancel = false;
    SetWindowText(ProgressCaption(m_nOperation));
    m_hThread = XferStart(*this);
    if (!m_hThread.joinable())
        CDialog::PostClose();  // no worker for this code: nothing to wait for
    return true;
}

void CProgressDlg::RequestCancel() {
    m_bCancel = true;
}
void CProgressDlg::OnOK() {
    RequestCancel();
}
void CProgressDlg::OnCancel() {
    RequestCancel();
}

void CProgressDlg::OnClose() {
    // Without a worker the thread isn't joinable, and join would throw.
    if (m_hThread.joinable()) m_hThread.join();
    EndDialog(IDCANCEL);
}
