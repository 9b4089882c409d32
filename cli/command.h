// pelmora-cli's commands. Each lives in a file of its own (command_<name>.cpp)
// with an options record of its own, made with its subcommand and read only
// by its run, so that no option of one command can reach another. A new
// command is its file, its Add function below and its row in main()'s table.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/session.h"
#include "image/image.h"

// A command whose subcommand is made: run carries out what was parsed into
// the command's record and returns the exit status.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

Command AddPorts(CLI::App& app, const Globals& globals);
Command AddDownload(CLI::App& app, const Globals& globals);
Command AddUpload(CLI::App& app, const Globals& globals);
Command AddUpdate(CLI::App& app, const Globals& globals);
Command AddInspect(CLI::App& app, const Globals& globals);
Command AddDoctor(CLI::App& app, const Globals& globals);

// ---- what several commands share

// An operand that must not be empty (an empty PORT or FILE would otherwise
// reach the system as "/dev/" or "").
CLI::Option* AddOperand(CLI::App* command, const char* name, std::string& value);
// The same for an operand that may be left out.
CLI::Option* AddOptionalOperand(CLI::App* command, const char* name, std::string& value);

// PORT and FILE, --wait and --trace: the options of every command that talks
// to the TX.
void AddLineOptions(CLI::App* command, LineOptions& line, std::string& file);

// --backup FILE, of the commands that write to the TX.
void AddBackupOption(CLI::App* command, std::string& backup);

// Loads a firmware file; on failure prints "file read error!" with a reason.
bool LoadImage(const std::string& path, std::vector<std::uint8_t>& buffer, std::uint32_t* blocks,
               ImageInfo* info);
