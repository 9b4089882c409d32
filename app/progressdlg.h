// The progress dialog that stands in front of every transfer: it starts the
// operation's worker, shows its progress, turns "Cancel" into a request to
// stop and ends when the worker hands back.
//
// The starter writes the XferJob inputs (m_nOperation, m_nResult = XFER_OK,
// m_pBuffer, m_strPort, and m_nDataSize or m_nBlockCount), runs DoModal and
// reads m_nResult (and after a download m_nDataSize) once it returns. DoModal
// returns only after the worker has posted its close and been joined.
#pragma once

#include <thread>

#include "transfer/transfer.h"
#include "ui/ui.h"

class CProgressDlg : public CDialog, public XferJob, public IXferProgress {
public:
    explicit CProgressDlg(CDialog* parent = nullptr);
    ~CProgressDlg() override;

    // IXferProgress, for the worker: synchronous progress calls, and the
    // hand-back that only queues the close.
    void SetRange(int maximum) override;
    int GetPos() override;
    void SetPos(int position) override;
    void PostClose() override;

    std::thread m_hThread;
    CProgressCtrl m_ctrlProgress;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
    void OnOK() override;      // the "Cancel" button and Enter: ask the worker to stop
    void OnCancel() override;  // Escape and the window's close: the same, never an early end
    void OnClose() override;   // the worker is done: join it and end

private:
    void RequestCancel();
};
