#pragma once

#include <windows.h>

#include <utility>

namespace MinimalDependency::Bootstrap {

// Owns one kernel handle and closes it when it goes out of scope. A null handle and
// INVALID_HANDLE_VALUE both mean "nothing held", whichever the call that made it returns on
// failure. Movable, not copyable.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() {
        Close();
    }

    HANDLE Get() const {
        return handle_;
    }
    bool IsValid() const {
        return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }
    // Closes the handle now; returns whether the close succeeded (true when nothing was held).
    bool Close() noexcept {
        if (!IsValid()) {
            handle_ = nullptr;
            return true;
        }
        const bool closed = CloseHandle(std::exchange(handle_, nullptr)) != FALSE;
        return closed;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace MinimalDependency::Bootstrap
