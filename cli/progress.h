// The terminal's view of a running transfer: the notice that the TX is
// awaited once the port is open, and a one-line bar on stderr.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "transfer/transfer.h"

class TerminalProgress final : public IXferProgress {
public:
    // draw: show the bar at all (stderr is a terminal and not --quiet);
    // unit: what the positions count ("bytes", "blocks"); notice: the line
    // said once the port is open ("" for none).
    TerminalProgress(bool draw, const char* unit, std::string notice)
        : draw_(draw), unit_(unit), notice_(std::move(notice)) {}

    void SetRange(int maximum) override;
    int GetPos() override { return position_; }
    void SetPos(int position) override;
    void PortOpen() override;
    void PostClose() override {}

    // Ends the bar's line; call after the run, on the starter's thread.
    void Finish();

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
    std::string notice_;
};
