// The terminal's view of a running transfer: a one-line bar on stderr, and
// the link's last failure caught on the worker's thread before it goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "cli/reasons.h"
#include "transfer/transfer.h"

class TerminalProgress final : public IXferProgress {
public:
    // draw: show the bar at all (stderr is a terminal and not --quiet);
    // unit: what the positions count ("bytes", "blocks").
    TerminalProgress(bool draw, const char* unit) : draw_(draw), unit_(unit) {}

    void SetRange(int maximum) override;
    int GetPos() override { return position_; }
    void SetPos(int position) override;
    void PostClose() override;

    // Ends the bar's line; call after the run, on the starter's thread.
    void Finish();

    // The link's last failure as the worker's thread saw it at the end.
    const ComFailure& linkFailure() const { return linkFailure_; }

private:
    using Clock = std::chrono::steady_clock;
    void Draw();

    bool draw_;
    const char* unit_;
    int range_ = 0;
    int position_ = 0;
    bool drawn_ = false;
    std::size_t lastLength_ = 0;  // of the line drawn last
    bool started_ = false;        // the first step of real progress has been seen
    int startPosition_ = 0;
    Clock::time_point startTime_{};
    Clock::time_point lastDraw_{};
    ComFailure linkFailure_;
};
