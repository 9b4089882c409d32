// inspect FILE: what an S-record file would write, described on stdout.
#include <cstdio>
#include <memory>

#include "appcore/reasons.h"
#include "cli/command.h"

namespace {

struct InspectOptions {
    std::string file;
};

// Loads the image as update does, then finds the ranges by scanning the buffer for blocks that
// aren't empty. No session is made, so no port is needed.
int RunInspect(const InspectOptions& options) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t blocks = 0;
    ImageInfo info;
    // LoadImage has already told the reason on stderr, so only the status is left to give.
    if (!LoadImage(options.file, buffer, &blocks, &info)) return EXIT_FILE;

    std::printf("data blocks: %u\n", static_cast<unsigned>(blocks));
    // Neighbouring data blocks make one range.
    for (std::uint32_t block = 0; block < IMAGE_BLOCKS;) {
        if (ImageBlockIsEmpty(&buffer[block * IMAGE_BLOCK_SIZE])) {
            ++block;
            continue;
        }
        // end is one past the run's last block. With blocks 2 and 3 filled and 4 empty, block is 2
        // and end stops at 4.
        std::uint32_t end = block + 1;
        while (end < IMAGE_BLOCKS && !ImageBlockIsEmpty(&buffer[end * IMAGE_BLOCK_SIZE])) ++end;
        const std::uint32_t first = IMAGE_BASE + block * IMAGE_BLOCK_SIZE;
        // The last address is inclusive, hence the - 1 here and the + 1 in the byte count: blocks
        // 2 and 3 print as two block sizes.
        const std::uint32_t last = IMAGE_BASE + end * IMAGE_BLOCK_SIZE - 1;
        std::printf("range: 0x%06X-0x%06X (%u bytes)\n", static_cast<unsigned>(first),
                    static_cast<unsigned>(last), static_cast<unsigned>(last - first + 1));
        // Goes on at the block that ended the run, so no range is printed twice.
        block = end;
    }
    // Data the file sets where the update writes nothing: said, so that a
    // region left out is never a surprise.
    if (info.bytesOutside != 0)
        std::printf("outside the window: %u bytes, not written\n",
                    static_cast<unsigned>(info.bytesOutside));
    if (info.hasHeader)
        std::printf("header: \"%s\" at 0x%04X\n", Shown(info.headerText, ShownAs::kQuoted).c_str(),
                    static_cast<unsigned>(info.headerAddress));
    else
        std::printf("header: none\n");
    if (info.hasStart)
        std::printf("start address: 0x%06X\n", static_cast<unsigned>(info.startAddress));
    else
        std::printf("start address: none\n");
    // The results of the printf calls aren't looked at; a failed write shows up here, through the
    // stream's error indicator.
    return CheckStdout(EXIT_OK);
}

}  // namespace

Command AddInspect(CLI::App& app, const Globals&) {
    // Shared with the lambda, because the parser fills the record and run reads it after this
    // function has returned.
    auto options = std::make_shared<InspectOptions>();
    CLI::App* command = app.add_subcommand("inspect");
    AddOperand(command, "FILE", options->file);
    return {command, [options] { return RunInspect(*options); }};
}
