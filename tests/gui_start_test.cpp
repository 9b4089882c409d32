// The Start command end to end: the real main dialog, file dialogs, progress
// dialog and message boxes against a pelmora-sim on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QComboBox>
#include <QProgressBar>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/maindlg.h"
#include "platform/fd_posix.h"
#include "serial/serial.h"
#include "sim/model_data.h"
#include "tests/gui_driver.h"
#include "tests/support/sim_process.h"
#include "tests/support/srec.h"
#include "transfer/transfer.h"

namespace {

// mkdtemp writes the unique name over the X's, so it needs a writable array and not a literal. An
// empty result tells the caller that no directory was made.
std::string MakeTempDir() {
    char path[] = "/tmp/pelmora-gui-XXXXXX";
    return mkdtemp(path) ? path : "";
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the bytes
// are in the file before a dialog or the sim opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, so a missing result shows up as a mismatch
// with the expected bytes.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One S1 record with a correct checksum (or a wrong one), and its line end.
std::string S1(std::uint16_t address, const std::vector<std::uint8_t>& data, bool goodSum = true) {
    // Rec gives the record without a line end; BadSum spoils a finished record, so address and
    // data stay the same in both forms.
    const std::string record = Rec('1', address, data);
    return (goodSum ? record : BadSum(record)) + "\r\n";
}

// Two data blocks: one at 0x9000 and the update header's block at 0x8800.
std::string Firmware(bool goodSum = true) {
    // goodSum reaches only the record at 0x9000. With false, the first record is still good, and
    // the file can be refused only by checking the second. The S9 line ends it: its bytes 03, 00
    // and 00 add up to 03, whose complement is the checksum FC.
    return S1(0x8800, {1, 2, 3, 4, 5, 6}) + S1(0x9000, {0x10, 0x20, 0x30, 0x40}, goodSum) +
           "S9030000FC\r\n";
}

std::string AsString(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Gives each test its own directory, driver and dialog. The dialog is a member so that a test can
// still read its fields after DoModal has returned, and what the driver met is read from its lists
// in the same way.
class GuiStart : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        // A fatal failure in SetUp keeps the test body from running, so no test writes to paths
        // built on an empty directory name.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // With an error code the removal doesn't throw, so a leftover file can't turn a passed
        // test into a failed one.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string Path(const char* name) const { return dir_ + "/" + name; }

    // Runs one Start command for the operation on the port, then closes the
    // program; returns DoModal's result.
    int RunCommand(int operation, const std::string& port,
                   XferThreadStarter startThread = nullptr) {
        // Captured by value, since the driver is a member and outlives this call's arguments. A
        // test that sets its own onMain has to start the driver itself, as this assignment would
        // replace it.
        driver.onMain = [=](QDialog* main) {
            SelectPort(main, port);
            SelectOperation(main, operation);
            PressStart(main);
        };
        // The driver must be watching before DoModal, which blocks until the driver has closed the
        // program.
        driver.Start();
        dlg = std::make_unique<CMainDlg>();
        // Set between construction and DoModal, because Start is pressed while DoModal runs.
        dlg->m_pStartThread = startThread;
        return dlg->DoModal();
    }

    std::string dir_;
    ModalDriver driver;
    std::unique_ptr<CMainDlg> dlg;
};

TEST_F(GuiStart, DownloadByEnterSavesTheDeviceBytesWithoutAMessage) {
    SimProcess sim({"--model-size", "300"});
    const std::string file = Path("model");  // typed without an extension: used as typed
    driver.fileAnswers = {file};
    // RunCommand isn't used here: Enter goes to whatever has the focus instead of a press on
    // Start, and no operation is selected, so the test also relies on Download being the initial
    // one.
    driver.onMain = [&](QDialog* main) {
        SelectPort(main, sim.port());
        QTest::keyClick(main->focusWidget() ? main->focusWidget() : main, Qt::Key_Return);
    };
    driver.Start();
    dlg = std::make_unique<CMainDlg>();
    // The command itself doesn't end the dialog. The driver closes it afterwards, hence IDCANCEL
    // after a successful download too.
    EXPECT_EQ(dlg->DoModal(), IDCANCEL);

    EXPECT_TRUE(driver.messages.empty());
    EXPECT_EQ(driver.progressCaptions, std::vector<std::string>{"model data downloading"});
    ASSERT_EQ(driver.fileTitles, std::vector<std::string>{"Select model data"});
    EXPECT_EQ(driver.fileFilters[0], (QStringList{"(*.dat) (*.dat)", "(*.*) (*)"}));
    EXPECT_EQ(ReadFile(file), AsString(SimModelData(300)));
    EXPECT_EQ(dlg->m_strFilePath, file);
}

TEST_F(GuiStart, DownloadOverAnExistingFileAsksAndReplacesIt) {
    SimProcess sim({"--model-size", "20"});
    const std::string file = Path("old.dat");
    // Longer than the 20 bytes of the model: if the download wrote over the old file without
    // cutting it, 80 x's would be left at the end and the comparison would fail.
    WriteFile(file, std::string(100, 'x'));
    driver.fileAnswers = {file};
    RunCommand(OP_MODEL_DOWNLOAD, sim.port());

    ASSERT_EQ(driver.messages.size(), 1u);  // the question, nothing after it
    EXPECT_TRUE(driver.messages[0].asksYesNo);
    EXPECT_EQ(ReadFile(file), AsString(SimModelData(20)));
}

TEST_F(GuiStart, UploadSendsTheFileAndReportsCompletion) {
    const std::string saved = Path("received.bin");
    SimProcess sim({"--model-size", "300", "--save-upload", saved});
    const std::string file = Path("up.dat");
    std::string content = AsString(SimModelData(300));
    // The sim starts with these same 300 bytes. One changed byte proves that the saved file came
    // from the upload; the length must stay 300, as a size mismatch is refused.
    content[5] = 'Z';
    WriteFile(file, content);
    driver.fileAnswers = {file};
    RunCommand(OP_MODEL_UPLOAD, sim.port());

    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "upload complete");
    EXPECT_EQ(driver.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(driver.messages[0].caption, QCoreApplication::applicationName().toStdString());
    EXPECT_EQ(driver.progressCaptions, std::vector<std::string>{"model data uploading"});
    // Stopped before its file is read, so that no write can still be under way.
    sim.Stop();
    EXPECT_EQ(ReadFile(saved), content);
}

TEST_F(GuiStart, UpdateWritesTheFirmwareAndReportsCompletion) {
    SimProcess sim;
    const std::string file = Path("fw.mot");
    WriteFile(file, Firmware());
    driver.fileAnswers = {file};
    RunCommand(OP_FIRMWARE_UPDATE, sim.port());

    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "update complete");
    EXPECT_EQ(driver.messages[0].icon, QMessageBox::Information);
    ASSERT_EQ(driver.fileTitles, std::vector<std::string>{"Select firmware data"});
    EXPECT_EQ(driver.fileFilters[0], (QStringList{"(*.mot) (*.mot)", "(*.*) (*)"}));
    EXPECT_EQ(driver.progressCaptions, std::vector<std::string>{"software updating"});
    // 0x8800 holds 6 bytes and 0x9000 holds 4, with a gap between them, so they count as two
    // blocks.
    EXPECT_EQ(dlg->m_nFirmwareBlocks, 2u);
}

// Every failure a user can reach shows exactly one error message; the file
// failures stop before the TX is contacted.
struct FailureCase {
    // Also becomes the test's name, so it must be unique and made of letters and digits.
    const char* name;
    int operation;
    std::vector<std::string> simArgs;
    // What the test body puts on disk for the row. NoFile also means that no file dialog is
    // expected: the command has to fail before it asks for one.
    enum File {
        NoFile,
        Model300,
        Model65536,
        BadFirmware,
        GoodFirmware,
        MarkedFirmware,  // a byte-order mark before the first record
        JoinedFirmware,  // the first two records on one line
        EmptyFile,
        MissingFile
    } file;
    // Start is pointed at a path that doesn't exist. The sim runs all the same, so its list of
    // frames can still be checked.
    bool missingPort;
    const char* message;
    // Whether the sim must have received at least one frame by the time the message is shown.
    bool contacted;
};

// Test logs name the row instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// GuiStart is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class GuiStartFailure : public GuiStart, public testing::WithParamInterface<FailureCase> {};

TEST_P(GuiStartFailure, ShowsOneErrorMessage) {
    const FailureCase& c = GetParam();
    SimProcess sim(c.simArgs);
    std::string file = Path("input");
    switch (c.file) {
        case FailureCase::NoFile:
            break;
        case FailureCase::Model300:
            WriteFile(file, AsString(SimModelData(300)));
            break;
        // 65536 bytes, which the command must refuse by size before it contacts the TX.
        case FailureCase::Model65536:
            WriteFile(file, std::string(65536, '\x5A'));
            break;
        case FailureCase::BadFirmware:
            WriteFile(file, Firmware(false));
            break;
        case FailureCase::GoodFirmware:
            WriteFile(file, Firmware());
            break;
        case FailureCase::MarkedFirmware:
            // The three bytes are the UTF-8 byte-order mark, so the first line no longer begins
            // with the S of its record.
            WriteFile(file, "\xEF\xBB\xBF" + Firmware());
            break;
        case FailureCase::JoinedFirmware: {
            std::string joined = Firmware();
            // find gives the first line end, so only the 0x8800 and 0x9000 records are run
            // together; the S9 record keeps its own line.
            joined.erase(joined.find("\r\n"), 2);
            WriteFile(file, joined);
            break;
        }
        case FailureCase::EmptyFile:
            WriteFile(file, "");
            break;
        case FailureCase::MissingFile:
            // A name that nothing has written, so opening it fails.
            file = Path("missing.dat");
            break;
    }
    // With no answer queued the driver has nothing to give a file dialog, which fits the rows that
    // must fail before one opens.
    if (c.file != FailureCase::NoFile) driver.fileAnswers = {file};
    RunCommand(c.operation, c.missingPort ? Path("no-such-port") : sim.port());

    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, c.message);
    EXPECT_EQ(driver.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(driver.messages[0].caption, QCoreApplication::applicationName().toStdString());
    // Compares two truth values, so a row fails both when the TX was contacted too early and when
    // it wasn't contacted at all.
    EXPECT_EQ(!sim.Frames().empty(), c.contacted);
    // An answer is used up by the dialog it is given to. An empty list shows that the file dialog
    // really came up in the rows that queue one.
    EXPECT_TRUE(driver.fileAnswers.empty());
}

// The rows for a missing port give upload and update a good file, so that the port is the only
// thing wrong; the rows for a bad file use the sim's working port for the same reason. In
// UploadSizeMismatch the file has the 300 bytes the sim holds, but the sim reports 299, so a
// difference of one byte is already refused.
const FailureCase kFailures[] = {
    {"DownloadPortMissing",
     OP_MODEL_DOWNLOAD,
     {},
     FailureCase::NoFile,
     true,
     "com port open error!",
     false},
    {"UploadPortMissing",
     OP_MODEL_UPLOAD,
     {},
     FailureCase::Model300,
     true,
     "com port open error!",
     false},
    {"UpdatePortMissing",
     OP_FIRMWARE_UPDATE,
     {},
     FailureCase::GoodFirmware,
     true,
     "com port open error!",
     false},
    {"DownloadBadSum",
     OP_MODEL_DOWNLOAD,
     {"--model-size", "64", "--fault", "model-read:*:bad-sum"},
     FailureCase::NoFile,
     false,
     "download fail!",
     true},
    {"UploadSizeMismatch",
     OP_MODEL_UPLOAD,
     {"--model-size", "300", "--report-size", "299"},
     FailureCase::Model300,
     false,
     "upload fail!",
     true},
    {"UploadMissingFile",
     OP_MODEL_UPLOAD,
     {},
     FailureCase::MissingFile,
     false,
     "file open error!",
     false},
    {"UploadTooLong",
     OP_MODEL_UPLOAD,
     {"--model-size", "0"},
     FailureCase::Model65536,
     false,
     "file size error!",
     false},
    {"UpdateBadChecksum",
     OP_FIRMWARE_UPDATE,
     {},
     FailureCase::BadFirmware,
     false,
     "file read error!",
     false},
    // A record the parse would skip: refused, not sent with a hole.
    {"UpdateMarkBeforeTheFirstRecord",
     OP_FIRMWARE_UPDATE,
     {},
     FailureCase::MarkedFirmware,
     false,
     "file read error!",
     false},
    {"UpdateTwoRecordsOnALine",
     OP_FIRMWARE_UPDATE,
     {},
     FailureCase::JoinedFirmware,
     false,
     "file read error!",
     false},
    {"UpdateMissingFile",
     OP_FIRMWARE_UPDATE,
     {},
     FailureCase::MissingFile,
     false,
     "file read error!",
     false},
    // Nothing to write: refused before the port is opened.
    {"UpdateEmptyFile",
     OP_FIRMWARE_UPDATE,
     {},
     FailureCase::EmptyFile,
     false,
     "file read error!",
     false},
};

INSTANTIATE_TEST_SUITE_P(Rows, GuiStartFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             // The row's name replaces the running number, so a failed test can be
                             // found in the table at once.
                             return info.param.name;
                         });

// Cancelling a file dialog ends the command silently; only a download has
// talked to the TX by then, and it leaves no file behind.
class GuiStartCancelFile : public GuiStart, public testing::WithParamInterface<int> {};

TEST_P(GuiStartCancelFile, ShowsNothing) {
    SimProcess sim({"--model-size", "16"});
    driver.fileAnswers = {""};
    RunCommand(GetParam(), sim.port());
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_EQ(driver.fileTitles.size(), 1u);
    // A download reads the data first and asks where to save it afterwards, while upload and
    // update ask for their file before they touch the port. So frames are expected for the
    // download and for neither of the others.
    EXPECT_EQ(!sim.Frames().empty(), GetParam() == OP_MODEL_DOWNLOAD);
    EXPECT_TRUE(dlg->m_strFilePath.empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, GuiStartCancelFile,
                         testing::Values(OP_MODEL_DOWNLOAD, OP_MODEL_UPLOAD, OP_FIRMWARE_UPDATE));

// A silent TX: the connect loop runs until Cancel. Escape and the window's
// close only ask to stop, so the dialog stays up until the worker hands back.
TEST_F(GuiStart, CancelDuringConnectEndsWithDownloadCancel) {
    // The fault covers every connect attempt, so the loop can't end by success while the test
    // waits.
    SimProcess sim({"--fault", "connect:*:silent"});
    bool stayedOpen = false;
    // Not a range the bar is expected to have, so the check below also fails if the progress
    // callback never ran.
    int rangeMax = -1;
    driver.onProgress = [&](QDialog* progress) {
        auto* bar = qobject_cast<QProgressBar*>(Child(progress, IDC_PROGRESS));
        ASSERT_NE(bar, nullptr);
        rangeMax = bar->maximum();
        // Both ways of closing a window are tried before Cancel; neither may take the dialog down
        // while the worker runs.
        QTest::keyClick(progress, Qt::Key_Escape);
        progress->close();
        // Turns null if the dialog is destroyed within the 300 ms. The timer's callback then
        // records that it didn't stay open, instead of touching a dead widget.
        QPointer<QDialog> p(progress);
        QTimer::singleShot(300, [&stayedOpen, p] {
            stayedOpen = p && p->isVisible();
            // The dialog's Cancel button carries the id IDOK. It is clicked only after stayedOpen
            // has been recorded, since the click is what lets the dialog close.
            if (p) qobject_cast<QPushButton*>(Child(p, IDOK))->click();
        });
    };
    RunCommand(OP_MODEL_DOWNLOAD, sim.port());

    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(rangeMax, 1);
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "download cancel");
    EXPECT_EQ(driver.messages[0].icon, QMessageBox::Critical);
    // The save dialog comes after the transfer, so a download cancelled while connecting has not
    // asked for a file.
    EXPECT_TRUE(driver.fileTitles.empty());
}

// Defined in a C source, hence the C linkage. They are globals of the test program, so a value set
// by one test is seen by the next unless it is written again.
extern "C" unsigned pelmora_refused_rate;  // tests/support/offered_rate.c
extern "C" unsigned pelmora_offered_rate;

// A port error keeps its message and says why below it, in pelmora-cli's
// words, with where to learn more: a port another program holds, one that
// isn't there, an adapter that can't make the update's rate.
struct PortErrorCase {
    const char* name;
    int operation;
    // Each row sets exactly one of the three, so the reason shown can have only that cause.
    bool missing, held, rateRefused;
    const char* reason;  // after the device
};

void PrintTo(const PortErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class GuiStartPortError : public GuiStart, public testing::WithParamInterface<PortErrorCase> {};

TEST_P(GuiStartPortError, SaysWhyBelowTheMessage) {
    const PortErrorCase& c = GetParam();
    SimProcess sim;
    const std::string port = c.missing ? Path("no-such-port") : sim.port();
    // Declared outside the if so that the descriptor stays open throughout the command.
    UniqueFd holder;
    if (c.held) {
        // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK
        // keeps the open from waiting for a carrier.
        holder = UniqueFd(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_GE(holder.get(), 0);
        // From here on another open of this terminal fails with EBUSY, the "Device or resource
        // busy" the row expects. The sim's own descriptor is already open and goes on working.
        ASSERT_EQ(::ioctl(holder.get(), TIOCEXCL), 0);
    }
    // An update reads its file before it opens the port, so it needs a good one to get as far as
    // the port error. The download rows fail before their file dialog and queue nothing.
    if (c.operation == OP_FIRMWARE_UPDATE) {
        WriteFile(Path("fw.mot"), Firmware());
        driver.fileAnswers = {Path("fw.mot")};
    }
    // Written for each row before the port is opened: 375000 is the rate to refuse and 460800 the
    // one offered instead, and both numbers appear in the expected reason. The other rows set 0.
    pelmora_refused_rate = c.rateRefused ? 375000 : 0;
    pelmora_offered_rate = c.rateRefused ? 460800 : 0;
    RunCommand(c.operation, port);
    pelmora_offered_rate = 0;
    // The exclusive mark belongs to the terminal, not to the descriptor, so it could outlast the
    // holder while the sim keeps the terminal open.
    if (c.held) ::ioctl(holder.get(), TIOCNXCL);

    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "com port open error!");
    // The detail is the device, the reason, an empty line and the hint. For the missing port it
    // starts with the path, followed by ": No such file or directory".
    EXPECT_EQ(driver.messages[0].detail,
              port + c.reason + "\n\npelmora-cli doctor " + port + " tells more");
    EXPECT_TRUE(sim.Frames().empty());
}

// The three flags stand in the order missing, held, rateRefused.
INSTANTIATE_TEST_SUITE_P(
    Reasons, GuiStartPortError,
    testing::Values(PortErrorCase{"Held", OP_MODEL_DOWNLOAD, false, true, false,
                                  ": Device or resource busy (in use by another program)"},
                    PortErrorCase{"Missing", OP_MODEL_DOWNLOAD, true, false, false,
                                  ": No such file or directory"},
                    PortErrorCase{
                        "RateRefused", OP_FIRMWARE_UPDATE, false, false, true,
                        ": the adapter can't run at 375000 bit/s (its driver offers 460800)"}),
    [](const testing::TestParamInfo<PortErrorCase>& info) { return info.param.name; });

// Other outcomes show their message alone, or with what the TX said.
TEST_F(GuiStart, OtherOutcomesCarryNoPortHint) {
    SimProcess sim({"--model-size", "20"});
    // 10 bytes against the 20 the sim holds. The port works and the TX answers, so the detail must
    // give the two sizes and no hint about the port.
    WriteFile(Path("short.dat"), AsString(SimModelData(10)));
    driver.fileAnswers = {Path("short.dat")};
    RunCommand(OP_MODEL_UPLOAD, sim.port());
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "upload fail!");
    EXPECT_EQ(driver.messages[0].detail, "the TX holds 20 bytes, the file has 10");
}

// When the system has no thread to give (a process limit), the progress
// dialog still closes and the run is a plain failure, not a crash.
TEST_F(GuiStart, NoWorkerThreadEndsAsAFailedRun) {
    SimProcess sim({"--model-size", "20"});
    // The starter reports EAGAIN without running the function or filling in the thread, so no
    // worker ever exists to close the progress dialog or hand back a result.
    RunCommand(OP_MODEL_DOWNLOAD, sim.port(),
               [](std::function<void()>, std::thread*) { return EAGAIN; });

    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "download fail!");
    EXPECT_EQ(driver.messages[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(driver.fileTitles.empty());
    // The worker does the talking to the TX, so without one no frame may arrive.
    EXPECT_TRUE(sim.Frames().empty());
}

// The port list shows short names: a registered virtual port as sim1,
// never its full path, and picking that name reaches that port.
TEST_F(GuiStart, PortListShowsShortNamesThatOpenTheirPorts) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid after the
    // environment changes.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    SimProcess sim({"--model-size", "30"});
    // Private, as pelmora-sim makes it: the list reads no other.
    const std::filesystem::path ports = ComVirtualPortDir();
    std::filesystem::create_directories(ports);
    // create_directories leaves the mode to the umask, so both levels are set to owner only
    // afterwards.
    std::filesystem::permissions(ports, std::filesystem::perms::owner_all);
    std::filesystem::permissions(ports.parent_path(), std::filesystem::perms::owner_all);
    const std::string name = std::string(COM_SIM_PORT_PREFIX) + "1";
    // The list shows the link's own name, and opening the link leads to the sim's terminal.
    std::filesystem::create_symlink(sim.port(), ComVirtualPortDir() + "/" + name);

    std::vector<std::string> listed;
    driver.fileAnswers = {Path("backup.dat")};
    driver.onMain = [&](QDialog* main) {
        auto* combo = qobject_cast<QComboBox*>(Child(main, IDC_COMBO_PORT));
        ASSERT_NE(combo, nullptr);
        for (int i = 0; i < combo->count(); ++i) listed.push_back(combo->itemText(i).toStdString());
        // Picked by the text the user sees, not by the device path. If the name isn't listed,
        // findText gives -1, nothing is selected and the check of m_strComPort fails.
        combo->setCurrentIndex(combo->findText(QString::fromStdString(name)));
        PressStart(main);
    };
    driver.Start();
    dlg = std::make_unique<CMainDlg>();
    dlg->DoModal();
    // Put back before the checks. A variable that wasn't set at first is removed again, as an
    // empty value would not be the same as none.
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
    for (const std::string& entry : listed) EXPECT_EQ(entry.find('/'), std::string::npos) << entry;
    // Plain byte order, as std::string compares: a sim10 would come before sim2.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    // The dialog keeps the short name as it was picked, so the path must be worked out when the
    // port is opened. The 30 bytes saved show that it led to this sim.
    EXPECT_EQ(dlg->m_strComPort, name);
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_EQ(ReadFile(Path("backup.dat")), AsString(SimModelData(30)));
}

}  // namespace
