// A stand-in file manager for tests of "open": a tiny script that appends the folder it is started
// on to a log. While it lives, VIVEV_FILE_MANAGER names it and XDG_RUNTIME_DIR is a private folder,
// so the copies the opener makes stay inside the test's own temporary folder.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fat_check.h"

namespace vivev::test {

class RecordingLauncher {
public:
    RecordingLauncher() {
        std::filesystem::create_directories(runtime());
        script_ = dir_.path() / "launcher";
        std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log().string() << "'\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
        saved_ = {{"VIVEV_FILE_MANAGER", save("VIVEV_FILE_MANAGER")},
                  {"XDG_RUNTIME_DIR", save("XDG_RUNTIME_DIR")}};
        ::setenv("VIVEV_FILE_MANAGER", script_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
    }
    ~RecordingLauncher() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The copies are read-only; make them removable again.
        runCommand("chmod -R u+w '" + dir_.path().string() + "'");
    }
    RecordingLauncher(const RecordingLauncher&) = delete;
    RecordingLauncher& operator=(const RecordingLauncher&) = delete;

    std::filesystem::path runtime() const { return dir_.path() / "runtime"; }
    std::filesystem::path log() const { return dir_.path() / "launches.log"; }

    // The folders the launcher was started on, once `count` have arrived (the launcher runs on its
    // own, so its record comes a moment later); fewer after the time limit.
    std::vector<std::string> waitForLaunches(std::size_t count) const {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; ++i) {
            lines = launches();
            if (lines.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    std::vector<std::string> launches() const {
        std::vector<std::string> lines;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The opener's folders left in the runtime folder.
    std::size_t copiesLeft() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(runtime())) {
            n += e.path().filename().string().rfind("vivev-open-", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    // Relative path -> contents ("<dir>" for a folder) of everything under `root`.
    static std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
        std::map<std::string, std::string> tree;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            const std::string rel = std::filesystem::relative(e.path(), root).string();
            if (e.is_directory()) {
                tree[rel] = "<dir>";
            } else {
                std::ifstream in(e.path(), std::ios::binary);
                tree[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return tree;
    }

    // Entries under `root` (and root itself) that carry any write permission bit. Checked on the
    // bits, not with access(), which always allows root.
    static std::vector<std::string> writableEntries(const std::filesystem::path& root) {
        std::vector<std::string> out;
        const auto write = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                           std::filesystem::perms::others_write;
        auto check = [&](const std::filesystem::path& p) {
            if ((std::filesystem::symlink_status(p).permissions() & write) != std::filesystem::perms::none) {
                out.push_back(p.string());
            }
        };
        check(root);
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            check(e.path());
        }
        return out;
    }

private:
    static std::optional<std::string> save(const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }

    TempDir dir_;
    std::filesystem::path script_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vivev::test
