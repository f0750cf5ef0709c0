#include "commands/Progress.h"

#include <cstdio>
#include <utility>

#ifdef _WIN32
#include <io.h>
#define LUMIVANE_ISATTY _isatty
#define LUMIVANE_FILENO _fileno
#else
#include <unistd.h>
#define LUMIVANE_ISATTY isatty
#define LUMIVANE_FILENO fileno
#endif

namespace LumivanePayload {

bool ProgressWanted(bool quiet) {
    return !quiet && LUMIVANE_ISATTY(LUMIVANE_FILENO(stderr)) != 0;
}

Progress::Progress(std::string label, std::uint64_t total, bool enabled)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
    Finish();
}

void Progress::Advance(std::uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!drawn_ || now - lastDraw_ >= std::chrono::milliseconds(200)) {
        lastDraw_ = now;
        Draw();
    }
}

void Progress::Draw() {
    const double mib = 1024.0 * 1024.0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double percent =
        total_ == 0 ? 100.0 : 100.0 * static_cast<double>(done_) / static_cast<double>(total_);
    const double rate = seconds > 0 ? static_cast<double>(done_) / mib / seconds : 0.0;
    std::fprintf(stderr, "\r%s: %.1f of %.1f MiB (%3.0f%%), %.1f MiB/s  ", label_.c_str(),
                 static_cast<double>(done_) / mib, static_cast<double>(total_) / mib, percent,
                 rate);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish() {
    if (enabled_ && drawn_) {
        Draw();
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    enabled_ = false;
}

}  // namespace LumivanePayload
