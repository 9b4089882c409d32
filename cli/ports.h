// The port list with each port's hardware, as `ports -v` and `ports --json`
// print it.
#pragma once

#include <string>
#include <vector>

#include "serial/serial.h"

// One name per line, as `ports` prints them, with control characters shown
// as \xNN so that one port stays one line.
std::string PortsText(const std::vector<std::string>& names);

// One line per port, the path first, then what is known, each part set off by
// two spaces so that a line greps and cuts well:
//   /dev/ttyUSB0  USB 0403:6001  FTDI  FT232R USB UART  serial A50285BI  /dev/serial/by-id/...
//   /dev/ttyS0  on-board
//   /run/user/1000/pelmora/ports/sim1  virtual (pelmora-sim, pid 1234)
//   COM3  USB 0403:6001  USB Serial Port (COM3)  hardware FTDIBUS\COMPORT&VID_0403&PID_6001
// A part the system doesn't give (or gives empty) is left out. Control
// characters in the system's strings are shown as \xNN, so one port stays one
// line.
std::string PortsVerboseText(const std::vector<ComPortInfo>& ports);

// A JSON array with one object per port, every key present on every
// platform and null where the system gives nothing:
//   path, kind ("usb", "on-board", "virtual", "other"), vid and pid (four
//   lowercase hex digits as a string), manufacturer, product, serial, by_id,
//   sim_pid (a number), friendly_name, hardware_id.
// Strings are the system's bytes as UTF-8, so the output is always JSON:
// quotes, backslashes and control characters escaped, well-formed UTF-8
// passed on as it is, and each byte that is not part of a well-formed UTF-8
// sequence (a name in another encoding) written as U+FFFD, the replacement
// character, as the escape \ufffd. `ports` and `ports -v` show such a name's
// bytes.
std::string PortsJson(const std::vector<ComPortInfo>& ports);

// A JSON string literal of text, written as PortsJson writes strings, for
// other listings of what the system says (doctor's). The text renderings
// show the system's strings through Shown (cli/reasons.h).
std::string JsonString(const std::string& text);
