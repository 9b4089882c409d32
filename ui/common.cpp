// What every backend's dialogs do alike: the default handlers a dialog class
// overrides, and the file dialog's description.
#include "ui/ui.h"

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange*) {}
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }
void CDialog::OnClose() { OnCancel(); }
void CDialog::OnSysCommand(unsigned) {}

CFileDialog::CFileDialog(bool openFileDialog, const char* filter, const char* title, unsigned flags)
    : m_bOpen(openFileDialog), m_strFilter(filter ? filter : ""), m_strTitle(title ? title : ""),
      m_nFlags(flags) {}
