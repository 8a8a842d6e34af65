#pragma once
// A progress line with rate and remaining time, drawn on a terminal only.

#include <chrono>
#include <cstdint>
#include <string>

namespace vivev::cli {

class Progress {
public:
    Progress(std::string what, std::uint64_t total);
    void update(std::uint64_t done);
    void end();

private:
    std::string what_;
    std::uint64_t total_;
    bool tty_;
    std::chrono::steady_clock::time_point start_;
    bool printed_ = false;
    std::chrono::steady_clock::time_point lastPrint_;
};

}  // namespace vivev::cli
