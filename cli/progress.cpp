#include "cli/progress.h"

#include <cstdio>

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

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
    const int filled = static_cast<int>(static_cast<long long>(done) * kBarWidth / range);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';

    // The rate shows once there is a span to measure it over.
    const double seconds = std::chrono::duration<double>(lastDraw_ - startTime_).count();
    char rate[48] = "";
    if (seconds > 0.05)
        std::snprintf(rate, sizeof rate, "  %.0f %s/s", (position_ - startPosition_) / seconds,
                      unit_);
    std::fprintf(stderr, "\r[%s] %d/%d %s%s   ", bar, position_, range_, unit_, rate);
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::PostClose() {
    linkFailure_ = LinkFailure::Last();
}

void TerminalProgress::Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}
