// Progress over a long run of bytes on standard error: bytes done, percent and rate, redrawn at
// most a few times a second, on a terminal only and never with --quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace LumivanePayload {

class Progress {
public:
    // Shows nothing unless <enabled>; see ProgressWanted().
    Progress(std::string label, std::uint64_t total, bool enabled);
    ~Progress();
    void Advance(std::uint64_t bytes);
    // Ends the line; called by the destructor too.
    void Finish();

private:
    void Draw();
    std::string label_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// True when standard error is a terminal and <quiet> is false.
bool ProgressWanted(bool quiet);

}  // namespace LumivanePayload
