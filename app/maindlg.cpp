/*
 * Runs the main dialog and carries out one transfer for each Start. OnOK copies the controls into
 * members, and the chosen operation then works through m_byBuffer, which files and transfers
 * share. A download fills the buffer from the port and then saves it; an upload or firmware update
 * fills it from a file first, so a bad file ends the operation before the port is used.
 * RunTransfer blocks until the progress dialog closes, and the outcome is read from that dialog
 * afterwards.
 */
#include "app/maindlg.h"

#include <memory>
#include <string>

#include "app/progressdlg.h"
#include "app/resource.h"
#include "app/version.h"
#include "appcore/messages.h"
#include "appcore/modelfile.h"
#include "appcore/reasons.h"
#include "serial/serial.h"

namespace {

// Pairs of label and pattern separated by bars; the double bar ends the list.
const char kModelFilter[] = "(*.dat)|*.dat|(*.*)|*.*||";
const char kFirmwareFilter[] = "(*.mot)|*.mot|(*.*)|*.*||";

}  // namespace

CMainApp::CMainApp() {
    m_pszDesktopId = PELMORA_APP_ID;
}

bool CMainApp::InitInstance() {
    // The dialog holds the 640 KiB transfer buffer, so it lives on the heap.
    auto dlg = std::make_unique<CMainDlg>();
    dlg->DoModal();
    return false;
}

CAboutDlg::CAboutDlg() : CDialog(kAboutTemplate) {}

CMainDlg::CMainDlg(CDialog* parent) : CDialog(kMainTemplate, parent), m_hIcon(IDR_MAINFRAME) {}

void CMainDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_COMBO_PORT, m_cbPort);
    // m_nMode is the checked button's position in its group, counted from 0, so Software Update
    // gives 2. OnOK compares it with the OP_ codes, so the buttons' order must match those codes.
    DDX_Radio(pDX, IDC_RADIO_DOWNLOAD, m_nMode);
    DDX_CBString(pDX, IDC_COMBO_PORT, m_strComPort);
}

bool CMainDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (*kAboutMenuText) {
        AppendSysMenu(0, nullptr);
        AppendSysMenu(IDM_ABOUTBOX, kAboutMenuText);
    }
    SetIcon(m_hIcon);
    for (const std::string& port : ComListPortNames()) m_cbPort.AddString(port.c_str());
    // Keeps the list from being empty, so the selection below has an entry to land on.
    if (m_cbPort.GetCount() == 0) m_cbPort.AddString("COM1");
    m_cbPort.SetCurSel(0);
    // Must precede UpdateData(false), which checks the first button from it; the initial -1 would
    // check none.
    m_nMode = 0;
    UpdateData(false);
    return true;
}

void CMainDlg::OnCancel() {
    CDialog::OnCancel();
}

void CMainDlg::OnSysCommand(unsigned id) {
    if (id == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    CDialog::OnSysCommand(id);
}

int CMainDlg::LoadFirmwareFile() {
    return ImageLoadFile(m_strFilePath.c_str(), m_byBuffer, &m_nFirmwareBlocks);
}

// The Start command: one operation from the user's choices, at most one message.
void CMainDlg::OnOK() {
    CProgressDlg progress;
    // Refreshes m_nMode and m_strComPort, which the switch and RunTransfer read.
    UpdateData(true);
    switch (m_nMode) {
        case OP_MODEL_DOWNLOAD:
            Download(progress);
            break;
        case OP_MODEL_UPLOAD:
            Upload(progress);
            break;
        case OP_FIRMWARE_UPDATE:
            Update(progress);
            break;
        default:
            break;
    }
}

// The caller sets m_nDataSize or m_nBlockCount beforehand where the operation sends data. The job
// gets a pointer to m_byBuffer, so this dialog must outlive the worker.
void CMainDlg::RunTransfer(CProgressDlg& progress, std::int32_t operation) {
    progress.m_nResult = XFER_OK;
    progress.m_nOperation = operation;
    progress.m_pBuffer = m_byBuffer;
    progress.m_strPort = m_strComPort;
    progress.m_pStartThread = m_pStartThread;
    progress.DoModal();
}

void CMainDlg::Show(const Message& message) {
    if (message.text) MessageBox(message.text, message.icon);
}

// A transfer's message, and with it why it failed, in the words pelmora-cli
// gives, with where to learn more when the port is at fault; the message
// box shows the reason below the message where it has room (on Linux).
void CMainDlg::ShowOutcome(const CProgressDlg& progress, std::int32_t operation) {
    const XferOutcome outcome = XferOutcomeOf(progress);
    const Message message = MsgForTransfer(operation, outcome.result);
    // A successful download has no text, so it ends here and the save dialog follows.
    if (!message.text) return;
    std::string detail = TransferReason(m_strComPort, operation, outcome, progress.m_nDataSize, 0);
    if (outcome.result == XFER_PORT_ERROR)
        detail += (detail.empty() ? "" : "\n\n") + DoctorHint(m_strComPort);
    MessageBox(message.text, message.icon, detail);
}

// The transfer runs first; the file is asked for only once the data are in.
void CMainDlg::Download(CProgressDlg& progress) {
    RunTransfer(progress, OP_MODEL_DOWNLOAD);
    if (progress.m_nResult != XFER_OK) {
        ShowOutcome(progress, OP_MODEL_DOWNLOAD);
        return;
    }
    CFileDialog file(false, kModelFilter, FileDialogTitle(OP_MODEL_DOWNLOAD), OFN_OVERWRITEPROMPT);
    // Cancelling saves nothing; the data stay only in m_byBuffer, which the next operation may
    // overwrite.
    if (file.DoModal() != IDOK) return;
    m_strFilePath = file.GetPathName();
    Show(MsgForFile(ModelFileSave(m_strFilePath.c_str(), m_byBuffer, progress.m_nDataSize)));
}

void CMainDlg::Upload(CProgressDlg& progress) {
    CFileDialog file(true, kModelFilter, FileDialogTitle(OP_MODEL_UPLOAD));
    if (file.DoModal() != IDOK) return;
    m_strFilePath = file.GetPathName();
    std::uint32_t size = 0;
    FileOutcome loaded = ModelFileLoad(m_strFilePath.c_str(), m_byBuffer, &size);
    if (loaded != FILE_OK) {
        Show(MsgForFile(loaded));
        return;
    }
    // Set only after a successful load, so the job's size matches the bytes in m_byBuffer.
    progress.m_nDataSize = size;
    RunTransfer(progress, OP_MODEL_UPLOAD);
    ShowOutcome(progress, OP_MODEL_UPLOAD);
}

void CMainDlg::Update(CProgressDlg& progress) {
    CFileDialog file(true, kFirmwareFilter, FileDialogTitle(OP_FIRMWARE_UPDATE));
    if (file.DoModal() != IDOK) return;
    m_strFilePath = file.GetPathName();
    // Fills m_byBuffer and the block count together; any nonzero result is shown as a read error.
    if (LoadFirmwareFile() != 0) {
        Show(MsgForFile(FILE_READ_ERROR));
        return;
    }
    progress.m_nBlockCount = m_nFirmwareBlocks;
    RunTransfer(progress, OP_FIRMWARE_UPDATE);
    ShowOutcome(progress, OP_FIRMWARE_UPDATE);
}
