// The port list as `ports -v` and `ports --json` print it: each kind of
// port, absent facts, and strings from the system that need escaping.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/ports.h"
#include "serial/serial.h"

namespace {

ComPortInfo Port(const std::string& path, ComPortKind kind) {
    ComPortInfo port;
    port.path = path;
    port.kind = kind;
    return port;
}

ComPortInfo Ft232() {
    ComPortInfo port = Port("/dev/ttyUSB0", COM_PORT_USB);
    port.vid = 0x0403;
    port.pid = 0x6001;
    port.manufacturer = "FTDI";
    port.product = "FT232R USB UART";
    port.serial = "A50285BI";
    port.byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    return port;
}

ComPortInfo Sim(long pid) {
    ComPortInfo port = Port("/run/user/1000/pelmora/ports/sim1", COM_PORT_VIRTUAL);
    port.simPid = pid;
    return port;
}

ComPortInfo WindowsUsb() {
    ComPortInfo port = Port("COM3", COM_PORT_USB);
    port.vid = 0x0403;
    port.pid = 0x6001;
    port.friendlyName = "USB Serial Port (COM3)";
    port.hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_6001";
    return port;
}

}  // namespace

TEST(PortsVerbose, OneLinePerPortWithWhatIsKnown) {
    ComPortInfo bare = Ft232();
    bare.manufacturer.reset();
    bare.serial = "";
    bare.byId.reset();
    ComPortInfo noIds = Port("/dev/ttyACM0", COM_PORT_USB);
    noIds.product = "Uno";
    ComPortInfo odd = Ft232();
    odd.product = "Dual\tRS232\n\x1b[2J\x7f";
    odd.byId.reset();
    odd.serial.reset();
    odd.manufacturer = "Caf\xc3\xa9 \\ Co";

    const struct {
        ComPortInfo port;
        const char* line;
    } cases[] = {
        {Ft232(),
         "/dev/ttyUSB0  USB 0403:6001  FTDI  FT232R USB UART  serial A50285BI  "
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {bare, "/dev/ttyUSB0  USB 0403:6001  FT232R USB UART"},
        {noIds, "/dev/ttyACM0  USB  Uno"},
        {odd, "/dev/ttyUSB0  USB 0403:6001  Caf\xc3\xa9 \\ Co  Dual\\x09RS232\\x0A\\x1B[2J\\x7F"},
        {Port("/dev/ttyS0", COM_PORT_ONBOARD), "/dev/ttyS0  on-board"},
        {Sim(1234), "/run/user/1000/pelmora/ports/sim1  virtual (pelmora-sim, pid 1234)"},
        {Port("/run/user/1000/pelmora/ports/mine", COM_PORT_VIRTUAL),
         "/run/user/1000/pelmora/ports/mine  virtual"},
        {Port("/dev/ttyGS0", COM_PORT_OTHER), "/dev/ttyGS0  other"},
        {WindowsUsb(),
         "COM3  USB 0403:6001  USB Serial Port (COM3)  hardware "
         "FTDIBUS\\COMPORT&VID_0403&PID_6001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(PortsVerboseText({c.port}), std::string(c.line) + "\n");
    }

    EXPECT_EQ(PortsVerboseText({Port("/dev/ttyS0", COM_PORT_ONBOARD), Sim(7)}),
              "/dev/ttyS0  on-board\n"
              "/run/user/1000/pelmora/ports/sim1  virtual (pelmora-sim, pid 7)\n");
}

// The plain list: one name a line, whatever the name holds.
TEST(PortsText, OneNameALine) {
    EXPECT_EQ(PortsText({"/dev/ttyUSB0", "/dev/two\nlines\x1b[2J", "/dev/caf\xe9"}),
              "/dev/ttyUSB0\n/dev/two\\x0Alines\\x1B[2J\n/dev/caf\xe9\n");
    EXPECT_EQ(PortsText({}), "");
}

// Every key on every port, null where nothing is known, in the list's order.
TEST(PortsJson, EveryKeyOnEveryPort) {
    EXPECT_EQ(PortsJson({Ft232(), Port("/dev/ttyS0", COM_PORT_ONBOARD), Sim(1234), WindowsUsb()}),
              "[\n"
              "  {\"path\": \"/dev/ttyUSB0\", \"kind\": \"usb\", \"vid\": \"0403\", "
              "\"pid\": \"6001\", \"manufacturer\": \"FTDI\", \"product\": \"FT232R USB UART\", "
              "\"serial\": \"A50285BI\", "
              "\"by_id\": \"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\", "
              "\"sim_pid\": null, \"friendly_name\": null, \"hardware_id\": null},\n"
              "  {\"path\": \"/dev/ttyS0\", \"kind\": \"on-board\", \"vid\": null, \"pid\": null, "
              "\"manufacturer\": null, \"product\": null, \"serial\": null, \"by_id\": null, "
              "\"sim_pid\": null, \"friendly_name\": null, \"hardware_id\": null},\n"
              "  {\"path\": \"/run/user/1000/pelmora/ports/sim1\", \"kind\": \"virtual\", "
              "\"vid\": null, \"pid\": null, \"manufacturer\": null, \"product\": null, "
              "\"serial\": null, \"by_id\": null, \"sim_pid\": 1234, \"friendly_name\": null, "
              "\"hardware_id\": null},\n"
              "  {\"path\": \"COM3\", \"kind\": \"usb\", \"vid\": \"0403\", \"pid\": \"6001\", "
              "\"manufacturer\": null, \"product\": null, \"serial\": null, \"by_id\": null, "
              "\"sim_pid\": null, \"friendly_name\": \"USB Serial Port (COM3)\", "
              "\"hardware_id\": \"FTDIBUS\\\\COMPORT&VID_0403&PID_6001\"}\n"
              "]\n");
    EXPECT_EQ(PortsJson({}), "[]\n");
}

// An empty string stays a string, distinct from null; the kind "other" and a
// leading zero in an ID keep their form.
TEST(PortsJson, EmptyStringIsNotNull) {
    ComPortInfo port = Port("/dev/ttyUSB1", COM_PORT_OTHER);
    port.serial = "";
    port.vid = 0x000a;
    const std::string json = PortsJson({port});
    EXPECT_NE(json.find("\"kind\": \"other\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"vid\": \"000a\", \"pid\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"serial\": \"\","), std::string::npos) << json;
}

// The output is always JSON: quotes, backslashes and control characters are
// escaped, and bytes that are not UTF-8 become U+FFFD.
TEST(PortsJson, StringsEscaped) {
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dev\\x", R"("C:\\dev\\x")"},
        {"a\nb\tc\rd", R"("a\u000ab\u0009c\u000dd")"},
        {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
        {"Caf\xc3\xa9 \xe2\x82\xac", "\"Caf\xc3\xa9 \xe2\x82\xac\""},
        // Well-formed UTF-8 at the edges of the ranges passes as it is.
        {"\xc2\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
         "\"\xc2\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\""},
        // Each byte outside well-formed UTF-8 is one U+FFFD: Latin-1, a lone
        // continuation byte, overlong forms, a surrogate, beyond U+10FFFF, a
        // sequence cut short (also at the end), bytes never used.
        {"caf\xe9", R"("caf\ufffd")"},
        {"\x80x", R"("\ufffdx")"},
        {"\xc0\xaf \xc1\xbf \xe0\x9f\xbf \xf0\x8f\xbf\xbf",
         R"("\ufffd\ufffd \ufffd\ufffd \ufffd\ufffd\ufffd \ufffd\ufffd\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\xe2\x82x\xe2\x82", R"("\ufffd\ufffdx\ufffd\ufffd")"},
        {"\xf5\xfe\xff", R"("\ufffd\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ComPortInfo port = Port(c.text, COM_PORT_OTHER);
        port.product = c.text;
        const std::string json = PortsJson({port});
        EXPECT_NE(json.find(std::string("{\"path\": ") + c.json + ","), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"product\": ") + c.json + ","), std::string::npos)
            << json;
    }
    // A NUL inside a string is a character like any other.
    ComPortInfo port = Port(std::string("a\0b", 3), COM_PORT_OTHER);
    EXPECT_NE(PortsJson({port}).find(R"("a\u0000b")"), std::string::npos);
}
