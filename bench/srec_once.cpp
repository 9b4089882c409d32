// Loads one S-record file into a firmware image, once, as the program does
// for a software update: the smallest program around ImageLoadFile, for
// callgrind and for timing a first load in a fresh process. Prints the data
// block count, the load's wall time in seconds and the page faults it took.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "image/image.h"
#include "transfer/transfer.h"

namespace {

long MinorFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelmora-srec-once FILE.mot\n");
        return 2;
    }
    // The transfer buffer exists before any load, as the window's does.
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t blocks = 0;
    const long faults = MinorFaults();
    const auto start = std::chrono::steady_clock::now();
    const int status = ImageLoadFile(argv[1], buffer.data(), &blocks);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (status != 0) {
        std::fprintf(stderr, "pelmora-srec-once: can't load %s\n", argv[1]);
        return 1;
    }
    std::printf("%u %.9f %ld\n", unsigned(blocks), took.count(), MinorFaults() - faults);
    return 0;
}
