/*
 * Attaches the operands and options that commands share, and loads firmware images for them. The
 * Add functions bind the caller's variables by reference and the parser fills them later, so the
 * record that holds them must outlive the parsing. A check that refuses a value ends as a parse
 * error, which main answers with Usage.
 */
#include "cli/command.h"

#include <algorithm>

#include "appcore/messages.h"
#include "appcore/reasons.h"

namespace {

const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("must not be empty") : ""; }, "",
    "not empty");

// 1 to 86400 seconds, in decimal digits only: a leading 0 or 0x is no base
// here, as a person counting seconds doesn't mean one.
std::string WholeSeconds(std::string& value) {
    const char* const wanted = "takes a whole number of seconds from 1 to 86400";
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return wanted;
    // Leading zeros go but the last digit stays: "0090" becomes "90", and "000" becomes "0", which
    // the range test then refuses.
    value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
    // The length is tested first, so stoul gets at most five digits and can't throw out_of_range.
    if (value.size() > 5 || std::stoul(value) < 1 || std::stoul(value) > 24 * 3600) return wanted;
    return "";
}

}  // namespace

CLI::Option* AddOperand(CLI::App* command, const char* name, std::string& value) {
    return AddOptionalOperand(command, name, value)->required();
}

CLI::Option* AddOptionalOperand(CLI::App* command, const char* name, std::string& value) {
    return command->add_option(name, value)->check(kNotEmpty);
}

void AddLineOptions(CLI::App* command, LineOptions& line, std::string& file) {
    AddOperand(command, "PORT", line.port);
    AddOperand(command, "FILE", file);
    // transform, unlike check, keeps the validator's change to the text, so line.wait is set from
    // the stripped digits.
    command->add_option("--wait", line.wait)->transform(CLI::Validator(WholeSeconds, "", ""));
    command->add_option("--trace", line.trace)->check(kNotEmpty);
}

void AddBackupOption(CLI::App* command, std::string& backup) {
    command->add_option("--backup", backup)->check(kNotEmpty);
}

bool LoadImage(const std::string& path, std::vector<std::uint8_t>& buffer, std::uint32_t* blocks,
               ImageInfo* info) {
    ImageLoadError error;
    // The loader gets a bare pointer and no size, so the caller must have sized the buffer
    // beforehand.
    if (ImageLoadFile(path.c_str(), buffer.data(), blocks, info, &error) == 0) return true;
    Report(MsgForFile(FILE_READ_ERROR).text, ImageFileReason(Shown(path), error));
    return false;
}
