// The Linux port list over a made-up sysfs tree and virtual port folder, and
// what it tells of each port's hardware.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "serial/serial.h"
#include "serial/testing.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A terminal for virtual ports to point at: only a link to a character
// device is a port.
const std::string& ATerminal() {
    static const PtyPeer peer;
    return peer.slavePath();
}

// A folder of virtual ports as pelmora-sim makes it: private to its owner.
void MakePrivateFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
}

class PortList : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pelmora-ports-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "sys");
        fs::create_directories(root / "dev");
    }
    void TearDown() override { fs::remove_all(root); }

    // A class/tty entry; with a device link when it stands for hardware, and
    // the UART type a serial driver reports (0: no chip found) when given.
    void Tty(const std::string& name, bool device, const char* type = nullptr) {
        fs::create_directories(root / "sys" / name);
        if (device)
            fs::create_directory_symlink("../../devices/platform/x",
                                         root / "sys" / name / "device");
        if (type) std::ofstream(root / "sys" / name / "type") << type << "\n";
    }

    std::vector<std::string> List(const fs::path& virtualDir) {
        return ComListPortsFrom((root / "sys").c_str(), "/dev", virtualDir.c_str());
    }

    fs::path root;
};

}  // namespace

TEST_F(PortList, HardwareAndLiveVirtualPortsSortedAsText) {
    Tty("ttyUSB0", true);
    Tty("ttyS2", true, "4");
    Tty("ttyS10", true);
    Tty("ttyS3", true, "0");  // a placeholder: the driver found no UART there
    Tty("ttyACM0", true);
    Tty("tty0", false);
    Tty("ptmx", false);

    const fs::path ports = root / "ports";
    MakePrivateFolder(ports);
    std::ofstream(root / "dev" / "file").put('x');
    fs::create_symlink(ATerminal(), ports / "sim");
    fs::create_symlink(root / "dev" / "gone", ports / "dangling");
    fs::create_symlink(root / "dev" / "file", ports / "to-a-file");
    std::ofstream(ports / "plain-file").put('x');

    const std::string sim = (ports / "sim").string();
    std::vector<std::string> want = {"/dev/ttyACM0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyUSB0",
                                     sim};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(List(ports), want);
}

// Virtual ports are read from a folder only while it and the folder above it
// are real folders of this user's, closed to everyone else: another user who
// made either, or may rename entries in it, could offer a terminal of theirs
// as our stand-in TX and read all that is sent to it.
TEST_F(PortList, VirtualPortsOnlyFromAPrivateFolderOfOurOwn) {
    const OrdinaryUser other = TheOrdinaryUser();
    struct Case {
        const char* what;
        bool (*spoil)(const fs::path& above, const fs::path& ports, const OrdinaryUser& other);
        ComPortDirFault fault;
        bool aboveAtFault;
        bool needsRoot;  // handing a folder to another user
    };
    const Case cases[] = {
        {"private", [](const fs::path&, const fs::path&, const OrdinaryUser&) { return true; },
         COM_PORT_DIR_OK, false, false},
        {"group may read",
         [](const fs::path&, const fs::path& ports, const OrdinaryUser&) {
             return ::chmod(ports.c_str(), 0740) == 0;
         },
         COM_PORT_DIR_SHARED, false, false},
        {"others may enter",
         [](const fs::path&, const fs::path& ports, const OrdinaryUser&) {
             return ::chmod(ports.c_str(), 0701) == 0;
         },
         COM_PORT_DIR_SHARED, false, false},
        {"folder above open",
         [](const fs::path& above, const fs::path&, const OrdinaryUser&) {
             return ::chmod(above.c_str(), 0755) == 0;
         },
         COM_PORT_DIR_SHARED, true, false},
        {"ports a link to a private folder",
         [](const fs::path&, const fs::path& ports, const OrdinaryUser&) {
             fs::rename(ports, ports.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", ports);
             return true;
         },
         COM_PORT_DIR_NOT_FOLDER, false, false},
        {"folder above a link",
         [](const fs::path& above, const fs::path&, const OrdinaryUser&) {
             fs::rename(above, above.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", above);
             return true;
         },
         COM_PORT_DIR_NOT_FOLDER, true, false},
        {"ports missing",
         [](const fs::path&, const fs::path& ports, const OrdinaryUser&) {
             return fs::remove_all(ports) > 0;
         },
         COM_PORT_DIR_MISSING, false, false},
        {"ports another user's",
         [](const fs::path&, const fs::path& ports, const OrdinaryUser& user) {
             return ::lchown(ports.c_str(), user.uid, user.gid) == 0;
         },
         COM_PORT_DIR_NOT_OURS, false, true},
        {"folder above another user's",
         [](const fs::path& above, const fs::path&, const OrdinaryUser& user) {
             return ::lchown(above.c_str(), user.uid, user.gid) == 0;
         },
         COM_PORT_DIR_NOT_OURS, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !other.drop) continue;  // not root: no other user to hand it to
        const fs::path above = root / std::to_string(++n) / "pelmora";
        const fs::path ports = above / "ports";
        MakePrivateFolder(ports);
        ::chmod(above.c_str(), 0700);
        fs::create_symlink(ATerminal(), ports / "sim4242");
        ASSERT_TRUE(c.spoil(above, ports, other));

        std::string culprit = "untouched";
        EXPECT_EQ(ComCheckVirtualPortDir(ports.string(), &culprit), c.fault);
        if (c.fault != COM_PORT_DIR_OK) {
            EXPECT_EQ(culprit, (c.aboveAtFault ? above : ports).string());
        }
        const std::vector<std::string> listed = List(ports);
        const bool found =
            std::find(listed.begin(), listed.end(), (ports / "sim4242").string()) != listed.end();
        EXPECT_EQ(found, c.fault == COM_PORT_DIR_OK);
    }
}

TEST_F(PortList, DuplicatesAreKept) {
    // A virtual port that names the same path as a hardware one.
    Tty("ttyUSB0", true);
    fs::path devDir = root / "dev";
    MakePrivateFolder(devDir);
    fs::create_symlink(ATerminal(), devDir / "ttyUSB0");
    const std::string path = (devDir / "ttyUSB0").string();
    EXPECT_EQ(ComListPortsFrom((root / "sys").c_str(), devDir.c_str(), devDir.c_str()),
              (std::vector<std::string>{path, path}));
}

TEST_F(PortList, DefaultWhenNothingIsFound) {
    Tty("tty0", false);
    const std::vector<std::string> fallback = {"/dev/ttyS0"};
    EXPECT_EQ(List(root / "no-such-dir"), fallback);
    EXPECT_EQ(ComListPortsFrom((root / "missing").c_str(), "/dev", (root / "missing").c_str()),
              fallback);
}

TEST(PortListSystem, NeverEmptyAndSorted) {
    const std::vector<std::string> ports = ComListPorts();
    ASSERT_FALSE(ports.empty());
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
}

TEST(PortListSystem, VirtualPortFolderIsPerUser) {
    const char* saved = getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";

    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(ComVirtualPortDir(), "/run/user/1234/pelmora/ports");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ComVirtualPortDir(), "/tmp/pelmora-" + std::to_string(getuid()) + "/ports");

    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

// What a mismatch shows.
void PrintTo(const ComPortInfo& info, std::ostream* os) {
    const auto text = [](const std::optional<std::string>& value) {
        return value ? '"' + *value + '"' : std::string("-");
    };
    const auto number = [](const auto& value) {
        return value ? std::to_string(*value) : std::string("-");
    };
    *os << "{" << info.path << " kind " << info.kind << " vid " << number(info.vid) << " pid "
        << number(info.pid) << " manufacturer " << text(info.manufacturer) << " product "
        << text(info.product) << " serial " << text(info.serial) << " by-id " << text(info.byId)
        << " sim " << number(info.simPid) << " friendly " << text(info.friendlyName) << " hardware "
        << text(info.hardwareId) << "}";
}

namespace {

// A sysfs tree laid out as the kernel lays it out: devices under
// sys/devices, class/tty entries that are links into them, each with a
// "device" link back up to the device that owns the terminal. The USB host's
// root hub has IDs and strings of its own, as a real one does, so a port that
// took a missing string from the wrong folder shows. dev/ holds a plain file
// per terminal for udev's by-id links to resolve to.
class SysfsTree {
public:
    using Attributes = std::map<std::string, std::string>;

    SysfsTree() {
        fs::create_directories(Sys("class/tty"));
        fs::create_directories(Dev());
        fs::create_directories(ById());
        MakePrivateFolder(Virtual());
        Files(kHub, {{"idVendor", "1d6b"},
                     {"idProduct", "0002"},
                     {"manufacturer", "Linux 6.1.0 xhci-hcd"},
                     {"product", "xHCI Host Controller"},
                     {"serial", "0000:00:14.0"}});
    }

    static constexpr const char* kHub = "devices/pci0000:00/0000:00:14.0/usb1";

    fs::path Sys(const std::string& path) const { return fs::path(folder_.Path("sys")) / path; }
    fs::path Dev() const { return folder_.Path("dev"); }
    fs::path ById() const { return folder_.Path("dev/serial/by-id"); }
    fs::path Virtual() const { return folder_.Path("ports"); }
    std::string DevPath(const std::string& name) const { return (Dev() / name).string(); }

    // A sysfs folder with attribute files, each ending in a line break as
    // the kernel's do.
    void Files(const std::string& dir, const Attributes& attributes) const {
        fs::create_directories(Sys(dir));
        for (const auto& [name, value] : attributes)
            std::ofstream(Sys(dir) / name) << value << "\n";
    }

    // A terminal owned by the device folder `device`: its class folder under
    // device/tty/<name>, which class/tty links to, and the attributes the
    // driver gives it (a serial-core UART has "type").
    void Terminal(const std::string& name, const std::string& device,
                  const Attributes& attributes = {}) const {
        const std::string own = device + "/tty/" + name;
        Files(own, attributes);
        fs::create_directory_symlink("../../../" + fs::path(device).filename().string(),
                                     Sys(own) / "device");
        fs::create_directory_symlink("../../" + own, Sys("class/tty") / name);
        std::ofstream(Dev() / name).put('c');
    }

    // An FT232 adapter on port 2 of the root hub as ttyUSB0: the USB device
    // with the given attributes, its interface, the driver's port below it.
    void Ft232(const Attributes& attributes) const {
        const std::string usb = std::string(kHub) + "/1-2";
        Files(usb, attributes);
        Files(usb + "/1-2:1.0", {{"bInterfaceNumber", "00"}});
        Files(usb + "/1-2:1.0/ttyUSB0", {{"port_number", "0"}});
        Terminal("ttyUSB0", usb + "/1-2:1.0/ttyUSB0");
    }

    void StableName(const std::string& name, const std::string& target) const {
        fs::create_symlink(target, ById() / name);
    }

    std::vector<ComPortInfo> List() const {
        return ComListPortInfoFrom(Sys("class/tty").c_str(), Dev().c_str(), Virtual().c_str(),
                                   ById().c_str());
    }

private:
    TempFolder folder_{"pelmora-portinfo"};
};

ComPortInfo Port(const std::string& path, ComPortKind kind) {
    ComPortInfo info;
    info.path = path;
    info.kind = kind;
    return info;
}

const SysfsTree::Attributes kFt232 = {{"idVendor", "0403"},
                                      {"idProduct", "6001"},
                                      {"manufacturer", "FTDI"},
                                      {"product", "FT232R USB UART"},
                                      {"serial", "A50285BI"}};

const char kFt232StableName[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

}  // namespace

// Every kind of port the list tells apart, in the list's order: a USB
// adapter, a modem-class USB device whose terminal hangs off the interface
// itself, an on-board UART, a UART on a board's own bus, a terminal nothing
// more is known of, and registered sim ports; placeholders, consoles and
// dangling registrations stay out.
TEST(PortInfo, EachKindOfPortInTheListsOrder) {
    const SysfsTree tree;
    tree.Ft232(kFt232);
    tree.StableName(kFt232StableName, "../../ttyUSB0");

    const std::string modem = std::string(SysfsTree::kHub) + "/1-3";
    tree.Files(modem, {{"idVendor", "2341"}, {"idProduct", "0043"}, {"product", "Uno"}});
    tree.Files(modem + "/1-3:1.0", {{"bInterfaceNumber", "00"}});
    tree.Terminal("ttyACM0", modem + "/1-3:1.0");

    tree.Terminal("ttyS0", "devices/pnp0/00:04/00:04:0/00:04:0.0", {{"type", "4"}});
    tree.Terminal("ttyS1", "devices/platform/serial8250/serial8250:0/serial8250:0.1",
                  {{"type", "0"}});
    tree.Terminal("ttyAMA0", "devices/platform/fe201000.serial", {{"type", "32"}});
    tree.Terminal("ttyGS0", "devices/platform/gadget");
    tree.Files("devices/virtual/tty/tty0", {});
    fs::create_directory_symlink("../../devices/virtual/tty/tty0", tree.Sys("class/tty/tty0"));

    fs::create_symlink(ATerminal(), tree.Virtual() / "sim1");
    std::ofstream(tree.Virtual() / ".sim1.pid") << "1234\n";
    fs::create_symlink(tree.Dev() / "gone", tree.Virtual() / "sim2");
    fs::create_symlink(tree.DevPath("ttyS0"), tree.Virtual() / "sim3");  // no device: a file

    ComPortInfo usb = Port(tree.DevPath("ttyUSB0"), COM_PORT_USB);
    usb.vid = 0x0403;
    usb.pid = 0x6001;
    usb.manufacturer = "FTDI";
    usb.product = "FT232R USB UART";
    usb.serial = "A50285BI";
    usb.byId = (tree.ById() / kFt232StableName).string();
    ComPortInfo acm = Port(tree.DevPath("ttyACM0"), COM_PORT_USB);
    acm.vid = 0x2341;
    acm.pid = 0x0043;
    acm.product = "Uno";
    ComPortInfo sim = Port((tree.Virtual() / "sim1").string(), COM_PORT_VIRTUAL);
    sim.simPid = 1234;

    const std::vector<ComPortInfo> want = {acm,
                                           Port(tree.DevPath("ttyAMA0"), COM_PORT_ONBOARD),
                                           Port(tree.DevPath("ttyGS0"), COM_PORT_OTHER),
                                           Port(tree.DevPath("ttyS0"), COM_PORT_ONBOARD),
                                           usb,
                                           sim};
    const std::vector<ComPortInfo> got = tree.List();
    EXPECT_EQ(got, want);

    std::vector<std::string> paths;
    for (const ComPortInfo& port : got) paths.push_back(port.path);
    EXPECT_EQ(paths, ComListPortsFrom(tree.Sys("class/tty").c_str(), tree.Dev().c_str(),
                                      tree.Virtual().c_str()));
}

// A USB adapter gives what its own device folder holds and nothing from the
// hub above it: strings it lacks stay empty, and an ID that isn't four hex
// digits is no ID.
TEST(PortInfo, UsbAdapterFactsComeFromItsOwnDeviceOnly) {
    struct Case {
        const char* what;
        std::vector<std::string> drop;  // attributes the adapter lacks
        SysfsTree::Attributes replace;  // attributes with other text
        ComPortInfo want;
    };
    const auto Want = [](std::optional<std::string> manufacturer,
                         std::optional<std::string> product, std::optional<std::string> serial) {
        ComPortInfo info;
        info.kind = COM_PORT_USB;
        info.vid = 0x0403;
        info.pid = 0x6001;
        info.manufacturer = std::move(manufacturer);
        info.product = std::move(product);
        info.serial = std::move(serial);
        return info;
    };
    ComPortInfo badIds = Want("FTDI", "FT232R USB UART", "A50285BI");
    badIds.vid.reset();
    badIds.pid.reset();
    const Case cases[] = {
        {"every string", {}, {}, Want("FTDI", "FT232R USB UART", "A50285BI")},
        {"no serial number", {"serial"}, {}, Want("FTDI", "FT232R USB UART", std::nullopt)},
        {"no strings at all",
         {"manufacturer", "product", "serial"},
         {},
         Want(std::nullopt, std::nullopt, std::nullopt)},
        {"an empty serial number", {}, {{"serial", ""}}, Want("FTDI", "FT232R USB UART", "")},
        {"control characters kept as they are",
         {},
         {{"product", "Dual\tRS232\x1b[0m"}},
         Want("FTDI", "Dual\tRS232\x1b[0m", "A50285BI")},
        {"IDs that aren't four hex digits",
         {},
         {{"idVendor", "403"}, {"idProduct", "60z1"}},
         badIds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SysfsTree::Attributes attributes = kFt232;
        for (const std::string& name : c.drop) attributes.erase(name);
        for (const auto& [name, value] : c.replace) attributes[name] = value;
        const SysfsTree tree;
        tree.Ft232(attributes);
        ComPortInfo want = c.want;
        want.path = tree.DevPath("ttyUSB0");
        EXPECT_EQ(tree.List(), std::vector<ComPortInfo>{want});
    }
}

// The stable name is the by-id link that resolves to the port's own device
// node; links to other devices and dangling ones are no one's, and of two
// links to one device the first as text is taken.
TEST(PortInfo, StableNameIsTheLinkThatResolvesToThePort) {
    const SysfsTree tree;
    tree.Ft232(kFt232);
    tree.Terminal("ttyS0", "devices/pnp0/00:04", {{"type", "4"}});
    tree.StableName("usb-gone-if00-port0", "../../ttyUSB7");
    tree.StableName("usb-other-if00-port0", "../../ttyS0");
    tree.StableName("usb-z-if00-port0", "../../ttyUSB0");
    tree.StableName("usb-b-if00-port0", (tree.Dev() / "ttyUSB0").string());
    tree.StableName("usb-y-if00-port0", "../../ttyUSB0");

    const std::vector<ComPortInfo> got = tree.List();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, tree.DevPath("ttyS0"));
    EXPECT_EQ(got[0].byId, (tree.ById() / "usb-other-if00-port0").string());
    EXPECT_EQ(got[1].path, tree.DevPath("ttyUSB0"));
    EXPECT_EQ(got[1].byId, (tree.ById() / "usb-b-if00-port0").string());
}

TEST(PortInfo, NoStableNameWithoutTheByIdFolder) {
    const SysfsTree tree;
    tree.Ft232(kFt232);
    fs::remove_all(tree.ById());
    const std::vector<ComPortInfo> got = tree.List();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, COM_PORT_USB);
    EXPECT_EQ(got[0].byId, std::nullopt);
}

// Every live link in the folder is a virtual port; only a name the sim
// registers, the prefix and a whole positive number, carries a process ID,
// read from the file the sim keeps beside it.
TEST(PortInfo, SimProcessIdFromTheFileBesideTheSimsOwnNames) {
    const SysfsTree tree;
    struct Case {
        const char* name;
        const char* file;  // what the file beside it holds; null: no file
        std::optional<long> pid;
    };
    const Case cases[] = {
        {"sim1", "1234\n", 1234},          {"sim17", "7", 7},
        {"sim2", nullptr, std::nullopt},   {"sim3", "", std::nullopt},
        {"sim4", "12x\n", std::nullopt},   {"sim5", "-5\n", std::nullopt},
        {"sim6", "0\n", std::nullopt},     {"sim7", "99999999999999999999999\n", std::nullopt},
        {"sim", "1234\n", std::nullopt},   {"sim01", "1234\n", std::nullopt},
        {"sim1x", "1234\n", std::nullopt}, {"my-port", "1234\n", std::nullopt},
        {"SIM8", "1234\n", std::nullopt},
    };
    for (const Case& c : cases) {
        fs::create_symlink(ATerminal(), tree.Virtual() / c.name);
        if (c.file) std::ofstream(tree.Virtual() / ComSimPidFileName(c.name)) << c.file;
    }

    const std::vector<ComPortInfo> got = tree.List();
    ASSERT_EQ(got.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (tree.Virtual() / c.name).string();
        const auto it = std::find_if(got.begin(), got.end(),
                                     [&](const ComPortInfo& port) { return port.path == path; });
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->kind, COM_PORT_VIRTUAL);
        EXPECT_EQ(it->simPid, c.pid);
    }
}

// The default entry when nothing is found is a name only.
TEST(PortInfo, DefaultEntryKnowsNothing) {
    const SysfsTree tree;
    EXPECT_EQ(tree.List(), std::vector<ComPortInfo>{Port("/dev/ttyS0", COM_PORT_OTHER)});
}

TEST(PortListSystem, InfoListsTheSamePortsInTheSameOrder) {
    std::vector<std::string> paths;
    for (const ComPortInfo& port : ComListPortInfo()) paths.push_back(port.path);
    EXPECT_EQ(paths, ComListPorts());
}
