#include "cli/progress.h"

#include <cstdio>
#include <string>

#include "cli/console.h"
#include "cli/platform.h"

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
constexpr int kMinBarWidth = 5;  // narrower, the bar says nothing: the counts alone show

}  // namespace

void TerminalProgress::SetRange(int maximum) {
    range_ = maximum;
}

void TerminalProgress::SetPos(int position) {
    position_ = position;
    if (!draw_ || position <= 0) return;
    const Clock::time_point now = Clock::now();
    if (!started_) {
        // The rate counts from the first step: the wait for the TX before it
        // is no part of the transfer's speed.
        started_ = true;
        startTime_ = now;
        startPosition_ = position;
    }
    if (drawn_ && now - lastDraw_ < kRedrawEvery && position < range_) return;
    lastDraw_ = now;
    Draw();
}

void TerminalProgress::Draw() {
    const int range = range_ > 0 ? range_ : 1;
    const int done = position_ < range ? position_ : range;

    // The rate shows once there is a span to measure it over.
    const double seconds = std::chrono::duration<double>(lastDraw_ - startTime_).count();
    char counts[96];
    int length = std::snprintf(counts, sizeof counts, " %d/%d %s", position_, range_, unit_);
    if (seconds > 0.05)
        length += std::snprintf(counts + length, sizeof counts - std::size_t(length), "  %.0f %s/s",
                                (position_ - startPosition_) / seconds, unit_);

    // One line that never wraps: a line longer than the terminal is wide
    // would start a new line with every update. The last column stays free,
    // as some terminals wrap on writing it.
    const int columns = TerminalColumns() > 0 ? TerminalColumns() : 80;
    const int room = columns - 1;
    int barWidth = room - length - 2;
    if (barWidth > kBarWidth) barWidth = kBarWidth;
    std::string line;
    if (barWidth >= kMinBarWidth) {
        const int filled = static_cast<int>(static_cast<long long>(done) * barWidth / range);
        line.push_back('[');
        line.append(std::size_t(filled), '#');
        line.append(std::size_t(barWidth - filled), '.');
        line.push_back(']');
    }
    line += counts;
    if (int(line.size()) > room) line.resize(std::size_t(room > 0 ? room : 0));
    // Spaces over what a longer earlier line left behind.
    const std::size_t drawn = line.size();
    if (line.size() < lastLength_) line.append(lastLength_ - line.size(), ' ');
    lastLength_ = drawn;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::PortOpen() {
    if (notice_.empty()) return;
    WriteText(stderr, notice_ + "\n");
}

void TerminalProgress::Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}
