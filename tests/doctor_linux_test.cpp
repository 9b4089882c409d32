// The doctor's Linux readers on recorded systems: sysfs, /proc, the group
// file, udev's rule folders and the kernel log laid out below a temporary
// root, each finding produced from the state that causes it. The open test
// is replaced, so no port is opened here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doctor/doctor.h"
#include "doctor/machine.h"
#include "serial/serial.h"
#include "tests/doctor_support.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A system laid out below a temporary folder, the way the kernel and the
// distribution lay it out below /.
class Tree {
public:
    Tree() : folder_("doctor-tree") {}

    // Paths given to the helpers below start with a slash and are appended to this string. Joining
    // them with fs::path's slash operator instead would drop the root, because an absolute
    // right-hand side replaces the left, and the test would write to the real system.
    const std::string& root() const { return folder_.path(); }

    // Missing parent folders are made on the way, and a file already at path is replaced, so a
    // test can write the same path again.
    void File(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(root() + path).parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // text is on disk before a reader looks.
        std::ofstream(root() + path, std::ios::binary) << text;
    }

    // A symlink at path holding target as given.
    void Link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(root() + path).parent_path());
        // The target is stored without the root in front and needn't exist. Making a link where
        // something already stands throws, so a path can be linked once per tree.
        fs::create_symlink(target, root() + path);
    }

    // A process exists for the readers by having this folder; the newline after the name is there
    // because the kernel's comm ends with one.
    void Process(long pid, const std::string& name) {
        File("/proc/" + std::to_string(pid) + "/comm", name + "\n");
    }

    // A USB device at bus path `name` ("1-1") with one interface of the
    // given class, bound to driver (none when empty), and a terminal under
    // it when tty isn't empty ("ttyUSB0", or "ttyACM0" under tty/).
    void Usb(const std::string& name, const std::string& vid, const std::string& pid,
             const std::string& cls, const std::string& driver, const std::string& tty) {
        // Builds the real folders under /sys/devices first; what /sys/bus and /sys/class show are
        // links into them, as on a running kernel. For "1-1" the interface folder is
        // /sys/devices/pci0000:00/usb1/1-1/1-1:1.0.
        const std::string device = "/sys/devices/pci0000:00/usb1/" + name;
        const std::string interface = device + "/" + name + ":1.0";
        File(device + "/idVendor", vid + "\n");
        File(device + "/idProduct", pid + "\n");
        File(device + "/product", "USB Serial\n");
        File(interface + "/bInterfaceClass", cls + "\n");
        // Class 02 with subclass 02 is what makes an interface CDC-ACM; the class alone also
        // covers other communication devices.
        File(interface + "/bInterfaceSubClass", cls == "02" ? "02\n" : "00\n");
        // substr(4) cuts "/sys" off the device's path, and the three steps up lead from
        // /sys/bus/usb/devices back to /sys, so the link stays inside the temporary root.
        Link("/sys/bus/usb/devices/" + name, "../../.." + device.substr(4));
        Link("/sys/bus/usb/devices/" + name + ":1.0", "../../.." + interface.substr(4));
        if (!driver.empty()) {
            // The driver's folder has to exist for the link to resolve; the five steps up go from
            // the interface folder through 1-1, usb1 and pci0000:00 to /sys.
            fs::create_directories(root() + "/sys/bus/usb/drivers/" + driver);
            Link(interface + "/driver", "../../../../../bus/usb/drivers/" + driver);
        }
        // Without a terminal the device stays on the bus with no class device, no /dev entry and
        // no usb-serial entry, which is the state the adapter checks look for.
        if (tty.empty()) return;
        // ttyUSBn: the driver's port right under the interface, its class
        // device below; ttyACMn: the class device under the interface.
        const bool acm = tty.rfind("ttyACM", 0) == 0;
        // For ttyUSB0 the port folder is 1-1:1.0/ttyUSB0 and the class device
        // 1-1:1.0/ttyUSB0/tty/ttyUSB0; for ttyACM0 the class device is 1-1:1.0/tty/ttyACM0.
        const std::string port = acm ? interface : interface + "/" + tty;
        const std::string classDevice = port + "/tty/" + tty;
        fs::create_directories(root() + classDevice);
        // Both forms lead back to the port folder. For ttyUSB0, three steps up reach the
        // interface, and the name added goes down again to the port; for ttyACM0, two steps up are
        // the interface itself.
        Link(classDevice + "/device", acm ? "../.." : "../../../" + tty);
        // "/sys/devices" is 12 characters long, so substr(12) leaves the part below it, which is
        // put after a relative path to the same folder.
        Link("/sys/class/tty/" + tty, "../../devices" + classDevice.substr(12));
        // A plain empty file stands in for the device node, since making a character device needs
        // root. Its mode comes from the umask, so tests that depend on access set it with chmod.
        File("/dev/" + tty, "");
        if (!acm) Link("/sys/bus/usb-serial/devices/" + tty, "../../../devices" + port.substr(12));
    }

    // The latency timer of a ttyUSB port, in its driver's port folder.
    void Latency(const std::string& tty, int ms) {
        // The path runs through the link that Usb makes, so Usb has to come first with a ttyUSB
        // name. Called earlier, this would create a real folder at that place and Usb's own link
        // would then fail.
        File("/sys/bus/usb-serial/devices/" + tty + "/latency_timer", std::to_string(ms) + "\n");
    }

private:
    TempFolder folder_;
};

// This login: bob (uid 4242) in no group of the files'.
DoctorLinuxSystem System(const Tree& tree, FakeProbe& probe) {
    // Group 4242 is bob's own and not that of the tree's files, so a test that wants him in their
    // group has to add it itself.
    DoctorLinuxSystem system;
    system.root = tree.root();
    system.user = "bob";
    system.uid = 4242;
    system.groups = {4242};
    system.self = 1;
    // The probe stays with the caller, who reads its call count and the latency files it was given
    // once the examination is over.
    system.probe = probe.Prober();
    return system;
}

// Keeps the findings' order. The pointers lead into the vector passed in, so it must outlive them
// and must not be sorted or grown afterwards; tests that sort do so before calling this.
std::vector<const DoctorFinding*> Of(const std::vector<DoctorFinding>& findings,
                                     const std::string& check) {
    std::vector<const DoctorFinding*> found;
    for (const DoctorFinding& finding : findings)
        if (finding.check == check) found.push_back(&finding);
    return found;
}

// An empty part is found in any text, so a table row with an empty fix puts no condition on the
// fix.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The group the tree's files belong to (the tester's), under a name.
void GroupFile(Tree& tree, const std::string& name, const std::string& members) {
    // An unprivileged test can't give its files to another group, so the group they already have
    // gets the name instead. With gid 1000 and members "alice" the first line reads
    // "dialout:x:1000:alice".
    struct stat st {};
    // ASSERT_EQ returns from this helper alone; the calling test goes on, with the failure
    // recorded and no group file written.
    ASSERT_EQ(::stat(tree.root().c_str(), &st), 0);
    tree.File("/etc/group",
              name + ":x:" + std::to_string(st.st_gid) + ":" + members + "\nbob:x:4242:\n");
}

// ASSERT macros need a function returning void, so the result of stat isn't checked here; st
// starts zeroed, and a failed call would give gid 0.
unsigned TreeGid(const Tree& tree) {
    struct stat st {};
    ::stat(tree.root().c_str(), &st);
    return st.st_gid;
}

}  // namespace

// A USB device with a serial chip's IDs (or the CDC-ACM class) and no
// terminal: brltty's claim, or no driver.
TEST(DoctorLinuxAdapters, DeviceWithoutPortNamesTheCause) {
    // brltty names the adapters it claims by udev's PRODUCT key, hex
    // without leading zeros; other rules use the attributes.
    const std::string brlttyRule =
        "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", "
        "GOTO=\"brltty_usb_run\"\n"
        "ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", "
        "GOTO=\"brltty_usb_run\"\n"
        "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"ea60\", "
        "ENV{BRLTTY_BRAILLE_DRIVER}=\"sk\"\n";
    // Rows differ in one cause at a time: brltty running, an interface held through usbfs, a line
    // in the kernel log, a udev rule, or none of these. The rule alone doesn't prove that brltty
    // took the device, so those rows expect the "driver" check with the rule mentioned.
    const struct {
        const char* name;
        std::string vid, pid, cls, driver;
        bool brlttyRuns, rule;
        // Text for /dev/kmsg, in the kernel's record form with the message after the semicolon.
        // Left empty, the file isn't made at all.
        std::string kernelLog;
        const char* check;  // the finding expected; "" for none
        const char* detail;
        const char* fix;
    } cases[] = {
        {"brltty running", "1a86", "7523", "ff", "", true, false, "", "brltty",
         "USB 1a86:7523 (CH340) at 1-1 has no port: brltty took it from its driver",
         "sudo apt remove brltty"},
        {"interface held through usbfs", "10c4", "ea60", "ff", "usbfs", false, false, "", "brltty",
         "USB 10c4:ea60 (CP210x) at 1-1 has no port: brltty", "sudo apt remove brltty"},
        {"the kernel's note", "0403", "6001", "ff", "", false, false,
         "6,1234,5678,-;usbfs: interface 0 claimed by ftdi_sio while 'brltty' sets config #1\n",
         "brltty", "USB 0403:6001 (FT232R) at 1-1 has no port: brltty", "apt remove brltty"},
        {"nothing to blame", "1a86", "7523", "ff", "", false, false, "", "driver",
         "USB 1a86:7523 (CH340) at 1-1 looks like a serial adapter, but no driver is bound",
         "sudo modprobe ch341"},
        {"brltty's rule alone", "1a86", "7523", "ff", "", false, true, "", "driver",
         "no driver is bound; brltty's udev rule /usr/lib/udev/rules.d/85-brltty.rules names "
         "this device",
         "sudo apt remove brltty"},
        {"brltty's rule by PRODUCT, leading zero dropped", "0403", "6001", "ff", "", false, true,
         "", "driver",
         "no driver is bound; brltty's udev rule /usr/lib/udev/rules.d/85-brltty.rules names "
         "this device",
         "sudo apt remove brltty"},
        {"brltty's rule by attributes", "10c4", "ea60", "ff", "", false, true, "", "driver",
         "no driver is bound; brltty's udev rule /usr/lib/udev/rules.d/85-brltty.rules names "
         "this device",
         "sudo apt remove brltty"},
        {"a CDC-ACM device of unknown IDs", "2e8a", "000a", "02", "", false, false, "", "driver",
         "USB 2e8a:000a (USB Serial) at 1-1 looks like a serial adapter",
         "install the adapter's driver"},
        {"a mouse", "046d", "c077", "03", "usbhid", true, true, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each row, so no process, rule or log of the row before can cause a
        // finding.
        Tree tree;
        tree.Usb("1-1", c.vid, c.pid, c.cls, c.driver, "");
        if (c.brlttyRuns) tree.Process(812, "brltty");
        // With this process /proc exists and has an entry in rows without brltty too, so those
        // rows test a missing brltty and not a missing /proc.
        tree.Process(1, "systemd");
        if (c.rule) tree.File("/usr/lib/udev/rules.d/85-brltty.rules", brlttyRule);
        if (!c.kernelLog.empty()) tree.File("/dev/kmsg", c.kernelLog);
        FakeProbe probe;
        // An empty port name asks about the whole machine instead of one port.
        const std::vector<DoctorFinding> findings = DoctorExamineLinux(System(tree, probe), "");
        const auto brltty = Of(findings, "brltty");
        const auto driver = Of(findings, "driver");
        // The mouse row comes here: brltty runs and its rules are installed, yet class 03 and IDs
        // of no serial chip must keep both checks silent.
        if (*c.check == 0) {
            EXPECT_TRUE(brltty.empty() && driver.empty()) << FindingsText(findings);
            continue;
        }
        const auto found = Of(findings, c.check);
        // An assertion that stops the test, because found[0] is read below and would be out of
        // range on an empty list.
        ASSERT_EQ(found.size(), 1u) << FindingsText(findings);
        // One device gets one cause. With brltty running the sum is 1 + 0, so a "driver" finding
        // for the same adapter beside it would fail here.
        EXPECT_EQ(brltty.size() + driver.size(), 1u) << FindingsText(findings);
        // With no port named, an adapter without a port is a failure. When a port that works is
        // named, the verdict test below expects a warning for an adapter elsewhere.
        EXPECT_EQ(found[0]->level, DOCTOR_FAIL);
        EXPECT_TRUE(Has(found[0]->detail, c.detail)) << found[0]->detail;
        EXPECT_TRUE(Has(found[0]->fix, c.fix)) << found[0]->fix;
        // There is no device path to report, so the finding's port field has to identify the
        // adapter by its IDs, such as 1a86:7523.
        EXPECT_TRUE(Has(found[0]->port, c.vid + ":" + c.pid)) << found[0]->port;
    }
}

// A device with its port is the port list's business, whatever runs.
TEST(DoctorLinuxAdapters, DeviceWithPortIsListed) {
    // Both kinds of terminal are tried because their class devices sit at different depths in
    // sysfs, and the reader has to find the USB IDs from either.
    for (const char* tty : {"ttyUSB0", "ttyACM0"}) {
        SCOPED_TRACE(tty);
        Tree tree;
        tree.Usb("1-1", "1a86", "7523", "ff", "ch341", tty);
        // This alone gave a brltty failure in the test above; the terminal under the interface is
        // what must silence it.
        tree.Process(812, "brltty");
        FakeProbe probe;
        const std::vector<DoctorFinding> findings = DoctorExamineLinux(System(tree, probe), "");
        EXPECT_TRUE(Of(findings, "brltty").empty() && Of(findings, "driver").empty())
            << FindingsText(findings);
        const auto ports = Of(findings, "port");
        ASSERT_EQ(ports.size(), 1u) << FindingsText(findings);
        EXPECT_EQ(ports[0]->port, std::string("/dev/") + tty);
        EXPECT_EQ(ports[0]->detail, "USB 1a86:7523  USB Serial");  // as `ports -v` says it
        EXPECT_EQ(ports[0]->level, DOCTOR_OK);
        // Listing must not open devices: the open test is kept for a port that was named.
        EXPECT_EQ(probe.calls, 0);
    }
}

// ModemManager with a ttyACM port: the rule that keeps it off, ready to
// paste, unless one is there.
TEST(DoctorLinuxModemManager, RuleOfferedUntilOneIsThere) {
    // Carries the same IDs as the device built below; a rule counts when it sets
    // ID_MM_DEVICE_IGNORE for this very vendor and product.
    const std::string ignore =
        "ATTRS{idVendor}==\"2e8a\", ATTRS{idProduct}==\"000a\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    const struct {
        const char* name;
        bool runs;
        std::string rule;  // in /etc/udev/rules.d/
        const char* tty;
        // No value means that no finding of this check may appear. The rule for another device
        // differs in the vendor alone (1234 against 2e8a), so matching the product 000a isn't
        // enough to reach OK.
        std::optional<DoctorLevel> level;
    } cases[] = {
        {"running, no rule", true, "", "ttyACM0", DOCTOR_WARN},
        {"running, the rule there", true, ignore, "ttyACM0", DOCTOR_OK},
        {"running, a rule for another device", true,
         "ATTRS{idVendor}==\"1234\", ATTRS{idProduct}==\"000a\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n",
         "ttyACM0", DOCTOR_WARN},
        {"not running", false, "", "ttyACM0", std::nullopt},
        {"running, no ttyACM port", true, "", "ttyUSB0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The verdict must be the same whether the whole machine is examined or the port is named.
        for (const std::string& port : {std::string(), "/dev/" + std::string(c.tty)}) {
            SCOPED_TRACE("port: " + port);
            Tree tree;
            tree.Usb("1-1", "2e8a", "000a", "02", "cdc_acm", c.tty);
            if (c.runs) tree.Process(700, "ModemManager");
            // The file's name says nothing of ModemManager, so the rule has to be found by its
            // content.
            if (!c.rule.empty()) tree.File("/etc/udev/rules.d/77-mine.rules", c.rule);
            FakeProbe probe;
            const auto findings = DoctorExamineLinux(System(tree, probe), port);
            const auto mm = Of(findings, "modemmanager");
            if (!c.level) {
                EXPECT_TRUE(mm.empty()) << FindingsText(findings);
                // Goes on to the next port of the same row, not to the next row.
                continue;
            }
            ASSERT_EQ(mm.size(), 1u) << FindingsText(findings);
            EXPECT_EQ(mm[0]->level, *c.level) << FindingsText(findings);
            // A fixed name is enough, since the one row with a ttyUSB port expects no finding and
            // has left the loop body above.
            EXPECT_EQ(mm[0]->port, "/dev/ttyACM0");
            if (*c.level == DOCTOR_WARN) {
                // The expected text stops at the folder, which leaves the name of the rule file
                // open. The rule has to stand in single quotes for the shell, because it contains
                // double quotes.
                EXPECT_TRUE(Has(mm[0]->fix,
                                "echo 'ATTRS{idVendor}==\"2e8a\", ATTRS{idProduct}==\"000a\", "
                                "ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee /etc/udev/rules.d/"))
                    << mm[0]->fix;
            }
        }
    }
}

// Who may open the port: the group file against this process's groups.
TEST(DoctorLinuxAccess, GroupFindings) {
    // Two sources are set apart here: members is what the group file says, inProcess what the
    // running login holds. Members "alice,bob" with inProcess false means that bob was added after
    // he logged in, so the cure is a new login and not another usermod.
    const struct {
        const char* name;
        std::string user;
        // The files belong to the tester, so uid 4242 is judged by the group and other bits: 0660
        // needs the group, 0666 needs nothing, and 0600 shuts out even a member. Uid 0 gets in
        // whatever the bits say.
        unsigned uid;
        bool inProcess;
        std::string members;
        mode_t mode;
        DoctorLevel level;
        const char* detail;
        const char* fix;
    } cases[] = {
        {"not in the group", "bob", 4242, false, "alice", 0660, DOCTOR_FAIL,
         "0660: you are not in the group dialout",
         "sudo usermod -aG dialout bob, then log out and in again"},
        {"added, not logged in again", "bob", 4242, false, "alice,bob", 0660, DOCTOR_FAIL,
         "0660: you were added to dialout, but this login began before that",
         "log out and in again"},
        {"in the group", "bob", 4242, true, "bob", 0660, DOCTOR_OK, "and you may open it", ""},
        {"root", "root", 0, false, "", 0600, DOCTOR_OK, "and you may open it", ""},
        {"open to all", "bob", 4242, false, "", 0666, DOCTOR_OK, "0666, and you may open it", ""},
        {"owner only", "bob", 4242, true, "bob", 0600, DOCTOR_FAIL,
         "0600: only its owner may open it", "udev rule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.Usb("1-1", "0403", "6001", "ff", "ftdi_sio", "ttyUSB0");
        GroupFile(tree, "dialout", c.members);
        // Set outright because the mode the file was created with depends on the tester's umask.
        ASSERT_EQ(::chmod((tree.root() + "/dev/ttyUSB0").c_str(), c.mode), 0);
        FakeProbe probe;
        DoctorLinuxSystem system = System(tree, probe);
        system.user = c.user;
        system.uid = c.uid;
        // Adds the real group of the tree's files, the same number that GroupFile wrote under the
        // name dialout.
        if (c.inProcess) system.groups.push_back(TreeGid(tree));
        // The short name is accepted, while the finding must carry the full path /dev/ttyUSB0.
        const auto findings = DoctorExamineLinux(system, "ttyUSB0");
        const auto access = Of(findings, "access");
        ASSERT_EQ(access.size(), 1u) << FindingsText(findings);
        EXPECT_EQ(access[0]->level, c.level);
        EXPECT_EQ(access[0]->port, "/dev/ttyUSB0");
        EXPECT_TRUE(Has(access[0]->detail, c.detail)) << access[0]->detail;
        EXPECT_TRUE(Has(access[0]->fix, c.fix)) << access[0]->fix;
        // A port this login can't open isn't opened.
        EXPECT_EQ(probe.calls, c.level == DOCTOR_OK ? 1 : 0);
    }
}

// Each kind of holder is named with its process; a stale lock is no holder.
// None of them lets the open test run.
TEST(DoctorLinuxHolders, EachHolderNamed) {
    // Each row switches on one way of holding the port. The processes 654 and 987 exist in all
    // rows, so their mere presence must not make them holders.
    const struct {
        const char* name;
        const char* lockFolder;  // a lock file naming process 321, when set
        bool alive;              // process 321 exists
        bool flock;              // /proc/locks has process 654's flock on the node
        bool open;               // process 987 has the node open
        const char* detail;      // "" for no holder
    } cases[] = {
        {"lock file", "/run/lock", true, false, false,
         "process 321 (minicom) holds it through the lock file /run/lock/LCK..ttyUSB0"},
        {"lock file in /var/lock", "/var/lock", true, false, false,
         "process 321 (minicom) holds it through the lock file /var/lock/LCK..ttyUSB0"},
        {"stale lock file", "/run/lock", false, false, false, ""},
        {"flock", nullptr, false, true, false, "process 654 (screen) holds an flock on it"},
        {"open descriptor", nullptr, false, false, true, "process 987 (picocom) has it open"},
        {"nobody", nullptr, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.Usb("1-1", "0403", "6001", "ff", "ftdi_sio", "ttyUSB0");
        // Access is open to all, so a missing open test below can be due to the holder and not to
        // permissions.
        ASSERT_EQ(::chmod((tree.root() + "/dev/ttyUSB0").c_str(), 0666), 0);
        tree.Process(1, "systemd");
        // The usual lock file form: the process ID as text, padded to ten columns and ended by a
        // newline. The reader has to skip the leading spaces.
        if (c.lockFolder) tree.File(std::string(c.lockFolder) + "/LCK..ttyUSB0", "       321\n");
        // Without this folder in /proc the ID in the lock file belongs to no process, which is
        // what makes the lock stale.
        if (c.alive) tree.Process(321, "minicom");
        struct stat st {};
        // /proc/locks names files by device and inode, not by path, so the numbers have to be
        // those of the file really standing in for the node.
        ASSERT_EQ(::stat((tree.root() + "/dev/ttyUSB0").c_str(), &st), 0);
        char locks[160];
        // Device numbers are hexadecimal and the inode decimal, as the kernel prints them. Without
        // c.flock the inode is one too high: process 654 then still holds an flock, but on another
        // file, and must not be reported. The POSIX lock of process 77 is a further line to be
        // passed over.
        std::snprintf(locks, sizeof locks,
                      "1: POSIX  ADVISORY  WRITE 77 00:19:12 0 EOF\n"
                      "2: FLOCK  ADVISORY  WRITE %d %02x:%02x:%lu 0 EOF\n",
                      654, major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long>(st.st_ino) + (c.flock ? 0 : 1));
        tree.File("/proc/locks", locks);
        tree.Process(654, "screen");
        tree.Process(987, "picocom");
        // An ordinary descriptor beside the one that matters, so the reader has to go through the
        // folder and not stop at the first entry.
        tree.Link("/proc/987/fd/0", "/dev/null");
        // The target is written without the temporary root, as /proc shows it on a real system. In
        // the other rows the same process has the neighbouring port ttyUSB1 open, which doesn't
        // count.
        tree.Link("/proc/987/fd/3", c.open ? "/dev/ttyUSB0" : "/dev/ttyUSB1");
        FakeProbe probe;
        const auto findings = DoctorExamineLinux(System(tree, probe), "/dev/ttyUSB0");
        const auto holders = Of(findings, "holder");
        // The check reports once in either case: an OK finding when the port is free, a failure
        // when it is held.
        ASSERT_EQ(holders.size(), 1u) << FindingsText(findings);
        if (*c.detail == 0) {
            EXPECT_EQ(holders[0]->level, DOCTOR_OK) << FindingsText(findings);
            // A stale lock must not keep the open test from running.
            EXPECT_EQ(probe.calls, 1);
            continue;
        }
        EXPECT_EQ(holders[0]->level, DOCTOR_FAIL);
        EXPECT_EQ(holders[0]->detail, c.detail);
        EXPECT_TRUE(Has(holders[0]->fix, "kill ")) << holders[0]->fix;
        // Opening a port that another program uses could disturb it, so the holder found in /proc
        // or a lock file ends the examination before the open test.
        EXPECT_EQ(probe.calls, 0);
    }
}

// What the open test finds, in words: a rival /proc didn't show, the rates
// the driver makes, and the latency timer.
TEST(DoctorLinuxOpenTest, ProbeFindings) {
    // Shared by two rows: a terminal in exclusive use and an open that fails with EBUSY look the
    // same to the user, so both must give this sentence.
    const char* const kUnseen =
        "another program holds it (the terminal's exclusive flag or an flock), which /proc "
        "doesn't show to this user";
    DoctorProbe exclusive;
    exclusive.exclusive = true;
    DoctorProbe busy;
    busy.openError = EBUSY;
    DoctorProbe notTty;
    notTty.notTerminal = true;
    DoctorProbe cp2102;
    // Each entry holds the rate asked for, the error the driver returned and the rate it set. Here
    // 375000 was accepted without an error but became 460800, about 23 % too fast, so success of
    // the call alone doesn't count.
    cp2102.rates = {{57600, 0, 57600}, {375000, 0, 460800}};
    DoctorProbe refuses;
    // The same rate refused outright: the error EINVAL and no rate, which is worded differently
    // from a rate that is merely wrong.
    refuses.rates = {{57600, 0, 57600}, {375000, EINVAL, 0}};
    DoctorProbe near;
    // 57692 is 0.16 % above 57600 and 374000 is 0.27 % below 375000, both inside the 2 % allowed.
    // The finding names the rates asked for, not the ones measured.
    near.rates = {{57600, 0, 57692}, {375000, 0, 374000}};
    const struct {
        const char* name;
        DoctorProbe probe;
        const char* check;
        DoctorLevel level;
        const char* detail;
    } cases[] = {
        {"exclusive flag", exclusive, "holder", DOCTOR_FAIL, kUnseen},
        {"refused as busy", busy, "holder", DOCTOR_FAIL, kUnseen},
        {"not a terminal", notTty, "open", DOCTOR_FAIL, "not a serial port"},
        {"a rate the chip can't make", cp2102, "rate", DOCTOR_FAIL,
         "this cable can't run the firmware update (375000 bit/s; its driver offers 460800)"},
        {"a rate the driver refuses", refuses, "rate", DOCTOR_FAIL,
         "this cable can't run the firmware update (375000 bit/s; its driver refuses it)"},
        {"within 2 %", near, "rate", DOCTOR_OK, "its driver makes 57600 and 375000 bit/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.Usb("1-1", "10c4", "ea60", "ff", "cp210x", "ttyUSB0");
        ASSERT_EQ(::chmod((tree.root() + "/dev/ttyUSB0").c_str(), 0666), 0);
        FakeProbe probe;
        // The fake hands this result back in place of opening the port, so the tree is the same
        // for all rows and just the probe's answer differs.
        probe.result = c.probe;
        const auto findings = DoctorExamineLinux(System(tree, probe), "/dev/ttyUSB0");
        const auto found = Of(findings, c.check);
        ASSERT_FALSE(found.empty()) << FindingsText(findings);
        // Picks the first finding of the check that has the row's level, so a finding of another
        // level under the same check doesn't fail the row; the text must then match in full.
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const DoctorFinding* f) { return f->level == c.level; });
        ASSERT_NE(it, found.end()) << FindingsText(findings);
        EXPECT_EQ((*it)->detail, c.detail);
        EXPECT_EQ((*it)->port, "/dev/ttyUSB0");
    }
}

// An FTDI adapter's latency timer: told when it stays above 2 ms while the
// low-latency request stands (or the driver refuses the request).
TEST(DoctorLinuxOpenTest, LatencyTimer) {
    const struct {
        const char* name;
        int timer;
        // The timer read while the low-latency request stands; no value means that the driver
        // refused the request. With 16 and no value the judgement falls back on the timer itself,
        // with 16 and 16 the request had no effect, and with 16 and 1 the adapter is quick enough.
        std::optional<int> whileLow;
        DoctorLevel level;
        const char* detail;
    } cases[] = {
        {"request refused", 16, std::nullopt, DOCTOR_WARN,
         "the adapter holds received bytes up to 16 ms (its latency timer), and the low-latency "
         "request pelmora makes doesn't shorten it: that adds about 66 s to a full backup"},
        {"request doesn't shorten it", 16, 16, DOCTOR_WARN, "up to 16 ms"},
        {"request takes", 16, 1, DOCTOR_OK, "within 1 ms"},
        {"set low already", 1, 1, DOCTOR_OK, "within 1 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.Usb("1-1", "0403", "6001", "ff", "ftdi_sio", "ttyUSB0");
        // Comes after Usb, whose link this path runs through.
        tree.Latency("ttyUSB0", c.timer);
        ASSERT_EQ(::chmod((tree.root() + "/dev/ttyUSB0").c_str(), 0666), 0);
        FakeProbe probe;
        probe.result.latencyWhileLow = c.whileLow;
        const auto findings = DoctorExamineLinux(System(tree, probe), "ttyUSB0");
        ASSERT_EQ(probe.latencyFiles.size(), 1u);
        // The probe gets the path below the temporary root, since it reads the file itself. The
        // fix further down shows the path without the root, because the user types it on the real
        // system.
        EXPECT_EQ(probe.latencyFiles[0],
                  tree.root() + "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
        const auto latency = Of(findings, "latency");
        ASSERT_EQ(latency.size(), 1u) << FindingsText(findings);
        EXPECT_EQ(latency[0]->level, c.level);
        EXPECT_TRUE(Has(latency[0]->detail, c.detail)) << latency[0]->detail;
        if (c.level == DOCTOR_WARN) {
            EXPECT_TRUE(Has(latency[0]->fix,
                            "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"))
                << latency[0]->fix;
        }
    }
}

// A named port that isn't there fails, with what the machine says of the
// adapter beside it.
TEST(DoctorLinuxPort, MissingPortWithTheReason) {
    Tree tree;
    // The adapter is on the bus but has no terminal, so /dev/ttyUSB0 doesn't exist.
    tree.Usb("1-1", "1a86", "7523", "ff", "", "");
    tree.Process(812, "brltty");
    FakeProbe probe;
    std::vector<DoctorFinding> findings = DoctorExamineLinux(System(tree, probe), "ttyUSB0");
    // The checks below go by position, which the readers' own order doesn't promise.
    DoctorSort(&findings);
    ASSERT_EQ(findings.size(), 2u) << FindingsText(findings);
    EXPECT_EQ(findings[0].check, "brltty");
    EXPECT_EQ(findings[1].check, "port");
    EXPECT_EQ(findings[1].port, "/dev/ttyUSB0");
    EXPECT_EQ(findings[1].level, DOCTOR_FAIL);
    // There is nothing to open.
    EXPECT_EQ(probe.calls, 0);
    // The named port itself failed, which is the status 2.
    EXPECT_EQ(DoctorStatus(findings, true), 2);
}

TEST(DoctorStatus, WorstFindingDecides) {
    // The values are the check, level, port, detail and fix, in that order.
    const DoctorFinding ok{"port", DOCTOR_OK, "/dev/ttyS0", "on-board", ""};
    const DoctorFinding warn{"latency", DOCTOR_WARN, "/dev/ttyUSB0", "slow", "fix"};
    const DoctorFinding fail{"access", DOCTOR_FAIL, "/dev/ttyUSB0", "denied", "fix"};
    // The second argument says whether a port was named. With one named, the worst level gives 0,
    // 1 or 2; without one, a failure counts as 1, since it needn't concern the port the user
    // wants.
    EXPECT_EQ(DoctorStatus({}, false), 0);
    EXPECT_EQ(DoctorStatus({ok}, true), 0);
    EXPECT_EQ(DoctorStatus({ok, warn}, true), 1);
    EXPECT_EQ(DoctorStatus({warn, fail}, true), 2);
    EXPECT_EQ(DoctorStatus({ok, fail}, false), 1);

    std::vector<DoctorFinding> findings = {ok, warn, ok, fail};
    // Makes the two OK findings distinguishable, so the order among equal levels can be checked:
    // the failure comes first, then the warning, then ttyS0 before ttyS1.
    findings[2].port = "/dev/ttyS1";
    DoctorSort(&findings);
    EXPECT_EQ(findings[0], fail);
    EXPECT_EQ(findings[1], warn);
    EXPECT_EQ(findings[2].port, "/dev/ttyS0");
    EXPECT_EQ(findings[3].port, "/dev/ttyS1");
}

namespace {

// A recorded machine with one USB port named, /dev/ttyUSB0, that anyone may
// open, nothing holds, and whose open test went through.
DoctorLinuxRecord NamedPortRecord() {
    // The healthy starting point for tests that call the judging step directly, with no files
    // involved. Each test changes what it needs, so a value altered here shifts the expected
    // status of all of them.
    DoctorLinuxRecord record;
    record.user = "bob";
    record.uid = 4242;
    record.groups = {4242};
    record.self = 1;
    // minicom is alive but holds nothing until a row gives it a lock or lists it among the
    // openers.
    record.processes = {{1, "systemd"}, {8125, "minicom"}};
    // The group has no members, which doesn't matter under mode 0666; it comes into play once a
    // test narrows the mode to 0660.
    record.groupFile = {{"dialout", 20, {}}};
    ComPortInfo info;
    info.path = "/dev/ttyUSB0";
    info.kind = COM_PORT_USB;
    info.vid = 0x0403;
    info.pid = 0x6001;
    // The flag beside the port says that its node exists in /dev; rows clear it to describe a port
    // known to the kernel alone.
    record.ports = {{info, true}};
    DoctorPortRecord port;
    port.name = port.path = port.device = "/dev/ttyUSB0";
    port.mode = S_IFCHR | 0666;
    port.gid = 20;
    port.terminal = true;
    port.listed = info;
    DoctorProbe probe;
    // Both rates come out exactly as asked, so the rate check has nothing to complain of.
    probe.rates = {{57600, 0, 57600}, {375000, 0, 375000}};
    port.probe = probe;
    record.port = port;
    return record;
}

}  // namespace

// Verdicts on recorded machines: each names what stands in the way once,
// never says "ok" about what it couldn't see, and fails a run only for the
// port named.
TEST(DoctorLinuxVerdicts, OneCoherentVerdictPerCheck) {
    const DoctorLockFile liveLock{"/run/lock/LCK..ttyUSB0", {COM_LOCK_FILE, 8125}, true};
    const DoctorLockFile fifo{"/run/lock/LCK..ttyUSB0", {COM_LOCK_NOT_FILE, 0, S_IFIFO}, false};
    // A vendor-class interface with no driver and no terminal, at 1-2 and so apart from the named
    // port.
    DoctorUsbDevice ch340{"1-2", 0x1a86, 0x7523, "", {{"1-2:1.0", 0xff, 0, "", false}}};
    const struct {
        const char* name;
        // Edits a fresh copy of the healthy record, so what a row doesn't touch is in order and
        // can't explain its verdict.
        std::function<void(DoctorLinuxRecord&)> change;
        int status;
        // The finding that must stand (check, level, the start of its
        // detail); no other finding of that check may.
        const char* check;
        DoctorLevel level;
        std::string detail;
    } cases[] = {
        {"hidepid, and a lock naming a live process of another user",
         [&](DoctorLinuxRecord& r) {
             r.procHidesOthers = true;
             // With /proc hiding other users, process 8125 isn't in the list. The lock still
             // counts, but its owner can't be named, so the expected text has no "(minicom)" after
             // the number.
             r.processes = {};
             r.port->locks = {liveLock};
             // A held port isn't opened, so a record of this state has no result of the open test.
             r.port->probe.reset();
         },
         2, "holder", DOCTOR_FAIL,
         "process 8125 holds it through the lock file /run/lock/LCK..ttyUSB0"},
        {"hidepid, and nothing to be seen", [&](DoctorLinuxRecord& r) { r.procHidesOthers = true; },
         1, "holder", DOCTOR_WARN,
         "no program of yours holds it, but /proc hides other users' processes"},
        {"descriptors of other users' processes that could not be looked into",
         [&](DoctorLinuxRecord& r) { r.port->hiddenProcesses = 3; }, 0, "holder", DOCTOR_OK,
         "no other program holds it (as far as /proc shows: 3 processes of other users could "
         "not be looked into)"},
        {"an exclusive flag nobody seen holds",
         [&](DoctorLinuxRecord& r) {
             // Replaces the good result, rates included, so the exclusive flag is the one thing
             // the open test reports.
             r.port->probe = DoctorProbe{};
             r.port->probe->exclusive = true;
         },
         2, "holder", DOCTOR_FAIL, "another program holds it (the terminal's exclusive flag"},
        {"a FIFO planted under the lock's name",
         [&](DoctorLinuxRecord& r) { r.port->locks = {fifo}; }, 1, "lock", DOCTOR_WARN,
         "a FIFO stands under the port's lock name /run/lock/LCK..ttyUSB0: it is no lock"},
        {"an adapter elsewhere without its driver", [&](DoctorLinuxRecord& r) { r.usb = {ch340}; },
         1, "driver", DOCTOR_WARN,
         "USB 1a86:7523 (CH340) at 1-2 looks like a serial adapter, but no driver is bound"},
        {"the same adapter when the port named is missing",
         [&](DoctorLinuxRecord& r) {
             // Differs from the row above in that the named port is gone. The adapter without a
             // driver may then be the reason, so its finding rises from a warning to a failure.
             r.usb = {ch340};
             r.ports = {};
             r.port->listed.reset();
             r.port->statError = ENOENT;
         },
         2, "driver", DOCTOR_FAIL, "USB 1a86:7523 (CH340) at 1-2 looks like a serial adapter"},
        {"not a terminal (/dev/null, a file, a folder)",
         [&](DoctorLinuxRecord& r) {
             r.port->path = "/dev/null";
             r.port->terminal = false;
             r.port->listed.reset();
             // Many programs have /dev/null open, this process among them; none may be reported as
             // a holder once the path is known to be no serial port.
             r.port->openers = {1, 8125};
             r.port->probe.reset();
         },
         2, "port", DOCTOR_FAIL, "not a serial port"},
        {"listed by the kernel, no node in /dev",
         [&](DoctorLinuxRecord& r) {
             // The port stays listed while its node is missing, which leads to the advice on
             // containers instead of a plain "not there".
             r.ports[0].node = false;
             r.port->statError = ENOENT;
             r.port->probe.reset();
         },
         2, "port", DOCTOR_FAIL,
         "the kernel has this port, but there is no device node /dev/ttyUSB0 (inside a "
         "container, the device must be passed in)"},
        {"a virtual port in another user's folder",
         [&](DoctorLinuxRecord& r) {
             r.ports = {};
             r.port->name = "sim4242";
             r.port->path = "/dev/sim4242";
             r.port->listed.reset();
             r.port->statError = ENOENT;
             // The name is registered, but in a folder that belongs to someone else. The finding
             // has to tell why it was passed over and name the folder, or the user would see just
             // a missing port.
             r.port->virtualIgnored = COM_PORT_DIR_NOT_OURS;
             r.port->virtualCulprit = "/tmp/pelmora-65534";
             r.port->probe.reset();
         },
         2, "port", DOCTOR_FAIL,
         "not there: No such file or directory; sim4242 is registered in the folder of virtual "
         "ports /tmp/pelmora-65534, which is ignored: another user owns it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoctorLinuxRecord record = NamedPortRecord();
        c.change(record);
        std::vector<DoctorFinding> findings = DoctorJudgeLinux(record);
        // Sorted before Of is called, because its pointers lead into this vector.
        DoctorSort(&findings);
        EXPECT_EQ(DoctorStatus(findings, true), c.status) << FindingsText(findings);
        const auto found = Of(findings, c.check);
        // Exactly one finding per check, so "holder" can't say OK and FAIL about the same port.
        ASSERT_EQ(found.size(), 1u) << FindingsText(findings);
        EXPECT_EQ(found[0]->level, c.level) << FindingsText(findings);
        // rfind with position 0 looks at the start alone, so a result of 0 means that the detail
        // begins with the expected text.
        EXPECT_EQ(found[0]->detail.rfind(c.detail, 0), 0u) << found[0]->detail;
        // Only a port that is there and a terminal is looked at further.
        if (c.check == std::string("port") && c.level == DOCTOR_FAIL) {
            // The /dev/null row shows the point: it has two openers in the record, and a "holder"
            // finding beside the port's failure would make the size 2.
            EXPECT_EQ(findings.size(), 1u) << FindingsText(findings);
        }
    }
    // The machine's list without a port named: a port without its node fails.
    DoctorLinuxRecord record = NamedPortRecord();
    // Nothing is named now, so the verdict comes from the list of ports and its node flag.
    record.port.reset();
    record.ports[0].node = false;
    const std::vector<DoctorFinding> listing = DoctorJudgeLinux(record);
    const auto ports = Of(listing, "port");
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0]->level, DOCTOR_FAIL);
}

// The group file is read strictly (a number that wraps past 32 bits, or is
// followed by junk, is no group ID), and what goes into a fix line is one
// shell word whatever a name holds.
TEST(DoctorLinuxAccess, GroupFileReadStrictlyAndNamesQuoted) {
    // The number the bad lines would turn into if read loosely: 20 + 4294967296 is 4294967316 and
    // wraps to 20 in 32 bits, and -4294967276 wraps to 20 as well. Accepted, such a line would
    // make "evil", with bob as a member, the port's group.
    const unsigned gid = 20;
    const struct {
        const char* name;
        std::string groupLine;
        // A rejected line leaves group 20 without a name, so the fix gives the number. A real name
        // is quoted where the shell needs it: it's becomes 'it'\''s', which closes the quotes,
        // adds an escaped quote and opens them again.
        const char* fix;
    } cases[] = {
        {"a gid past 32 bits", "evil:x:" + std::to_string(gid + 4294967296ull) + ":bob",
         "sudo usermod -aG 20 bob,"},
        {"a negative gid", "evil:x:-" + std::to_string(4294967296ull - gid) + ":bob",
         "sudo usermod -aG 20 bob,"},
        {"junk after the gid", "evil:x:20x:bob", "sudo usermod -aG 20 bob,"},
        {"a name with shell characters", "$(touch x):x:20:", "sudo usermod -aG '$(touch x)' bob,"},
        {"a name with a quote", "it's:x:20:", "sudo usermod -aG 'it'\\''s' bob,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.File("/etc/group", c.groupLine + "\nbob:x:4242:\n");
        FakeProbe probe;
        // Just the group file matters in this tree; it goes through the real reader, and its
        // result is then put into the healthy record.
        DoctorLinuxRecord record = DoctorReadLinux(System(tree, probe), "");
        DoctorLinuxRecord named = NamedPortRecord();
        named.groupFile = record.groupFile;
        // Narrowed from 0666, so that bob, who isn't in group 20, is refused and a fix has to be
        // offered.
        named.port->mode = S_IFCHR | 0660;
        named.port->gid = gid;
        const std::vector<DoctorFinding> findings = DoctorJudgeLinux(named);
        const auto access = Of(findings, "access");
        ASSERT_EQ(access.size(), 1u);
        EXPECT_EQ(access[0]->level, DOCTOR_FAIL);
        // Compared from the start of the fix, so nothing may stand before the sudo command; the
        // advice after the comma is left open.
        EXPECT_EQ(access[0]->fix.rfind(c.fix, 0), 0u) << access[0]->fix;
    }
}
