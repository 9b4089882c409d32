#include "cli/filenames.h"

#include "appcore/reasons.h"
#include "cli/platform.h"
#include "serial/serial.h"

namespace {

// What "-" stands for in each place it is taken: the stream's name in a
// message, and the name the system shows its file under, where it has one.
struct StreamFacts {
    const char* shown;
    const char* path;
};

StreamFacts Facts(Stdio stream) {
    static const StreamFacts kStreams[] = {
        {"standard input", "/dev/fd/0"},
        {"standard output", "/dev/fd/1"},
        {"standard error", "/dev/fd/2"},
    };
    return kStreams[static_cast<int>(stream)];
}

// Whether two names stand for one file: the same name, or a link of either
// kind to it. "-" stands for the file its stream is open on; two of them are
// one only when they mean the same stream, as stdin and stdout are two even
// on one terminal. Names that don't exist yet are one file only when equal.
bool SameFile(const FileName& a, const FileName& b) {
    if (a.IsStdio() && b.IsStdio()) return a.dash == b.dash;
    if (a.path == b.path) return true;
    return SameFileOnDisk(a.IsStdio() ? Facts(a.dash).path : a.path,
                          b.IsStdio() ? Facts(b.dash).path : b.path);
}

}  // namespace

std::string FileName::Shown() const {
    return IsStdio() ? Facts(dash).shown : ::Shown(path);
}

std::string FilesClash(const std::string& port, const FileName& file, const std::string& backup,
                       const std::string& trace) {
    // The port is never "-": a file of that name in the working folder is
    // not a stream.
    const FileName device{ComPortPath(port.c_str()), Stdio::IN};
    const FileName saved{backup, Stdio::OUT};
    const FileName traced{trace, Stdio::ERR};
    if (SameFile(file, device)) return "FILE must name another file than PORT";
    if (!backup.empty()) {
        if (SameFile(saved, file)) return "--backup must name another file than FILE";
        if (SameFile(saved, device)) return "--backup must name another file than PORT";
    }
    if (!trace.empty()) {
        if (SameFile(traced, file)) return "--trace must name another file than FILE";
        if (!backup.empty() && SameFile(traced, saved))
            return "--trace must name another file than --backup";
        if (SameFile(traced, device)) return "--trace must name another file than PORT";
    }
    return "";
}
