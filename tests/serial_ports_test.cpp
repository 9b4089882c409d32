// The Linux port list over a made-up sysfs tree and virtual port folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "serial/testing.h"

namespace fs = std::filesystem;

namespace {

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
    fs::create_directories(ports);
    std::ofstream(root / "dev" / "pts0").put('x');
    fs::create_symlink(root / "dev" / "pts0", ports / "sim");
    fs::create_symlink(root / "dev" / "gone", ports / "dangling");
    std::ofstream(ports / "plain-file").put('x');

    const std::string sim = (ports / "sim").string();
    std::vector<std::string> want = {"/dev/ttyACM0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyUSB0",
                                     sim};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(List(ports), want);
}

TEST_F(PortList, DuplicatesAreKept) {
    // A virtual port that names the same path as a hardware one.
    Tty("ttyUSB0", true);
    fs::path devDir = root / "dev";
    std::ofstream(devDir / "real").put('x');
    fs::create_symlink(devDir / "real", devDir / "ttyUSB0");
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
