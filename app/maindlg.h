// The window: the application object, the main dialog with its port list,
// operation choice and Start command, and the About box.
#pragma once

#include <cstdint>
#include <string>

#include "image/image.h"
#include "transfer/transfer.h"
#include "ui/ui.h"

class CProgressDlg;
struct Message;

class CMainApp : public CWinApp {
public:
    CMainApp();
    bool InitInstance() override;  // runs the main dialog; always false
};

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};

class CMainDlg : public CDialog {
public:
    explicit CMainDlg(CDialog* parent = nullptr);

    // Reads the firmware file named by m_strFilePath into the image and counts
    // its data blocks into m_nFirmwareBlocks; 0 or -1.
    int LoadFirmwareFile();

    std::uint8_t
        m_byBuffer[XFER_BUFFER_SIZE];  // the transfer buffer; keep the dialog off the stack
    std::uint32_t m_nFirmwareBlocks;
    std::string m_strFilePath;
    CComboBox m_cbPort;
    int m_nMode = -1;
    std::string m_strComPort;
    int m_hIcon;
    // How each transfer's worker thread is made; nullptr for a new thread
    // (XferNewThread). Passed to every progress dialog's job.
    XferThreadStarter m_pStartThread = nullptr;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
    void OnOK() override;  // the Start command
    void OnCancel() override;
    void OnSysCommand(unsigned id) override;

private:
    void Download(CProgressDlg& progress);
    void Upload(CProgressDlg& progress);
    void Update(CProgressDlg& progress);
    void RunTransfer(CProgressDlg& progress, std::int32_t operation);
    void Show(const Message& message);
    void ShowOutcome(const CProgressDlg& progress, std::int32_t operation);
};
