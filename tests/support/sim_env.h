#pragma once
// One simulated machine across processes for end-to-end tests: a private pcscd, a vivev-sim daemon
// started from a state folder with its token's card in the first vpcd reader, and helpers to run the
// programs against it. Also a started child process that a test can wait for with a time limit or kill.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fat_check.h"
#include "tests/support/private_pcscd.h"
#include "tests/support/program_objects.h"

namespace vivev::test {

// A command run by /bin/sh in the background, its output (stdout and stderr) in a file. The shell
// execs the command, so the pid is the program's own (use "<" for input, not a pipe).
class Spawned {
public:
    Spawned(const std::string& command, const std::filesystem::path& output);
    ~Spawned();  // kills and reaps a process still running
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the process ended within `limit`; -1 when a signal ended it; nothing when
    // it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    void kill(int signal);
    std::string output() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path output_;
};

class SimEnvironment {
public:
    // Starts the private pcscd (this process's PC/SC clients then reach it) and points
    // VIVEV_SIM_SOCKET of this process at the daemon's socket; the daemon is started by startDaemon().
    // With more than one token, each token's card sits in a reader named after its serial number (the
    // first eight tokens: pcscd serves no more readers; the others have no card). `cdMiB` 0: the
    // daemon's default CD-ROM size for new tokens.
    SimEnvironment(std::string simExe, std::string vivevExe, unsigned flashMiB, unsigned tokens = 1,
                   unsigned cdMiB = 0);
    ~SimEnvironment();  // stops the daemon (killing it when it does not answer) and pcscd
    SimEnvironment(const SimEnvironment&) = delete;
    SimEnvironment& operator=(const SimEnvironment&) = delete;

    // Starts vivev-sim in the background from the state folder (with `startArgs` added to its start
    // command, e.g. "--device-type 3") and waits until every card sits in its reader. Throws
    // std::runtime_error with the daemon's words on failure.
    void startDaemon(const std::string& startArgs = {});
    // SIGKILL to the daemon; returns once its socket no longer answers.
    void killDaemon();
    // "vivev-sim stop"; returns once its socket no longer answers.
    void stopDaemon();
    bool daemonAnswers() const;
    pid_t daemonPid();

    // Runs vivev-sim or vivev with these arguments (stdout and stderr together), bounded by a time
    // limit so a hung program fails the test instead of hanging it.
    CommandOutput sim(const std::string& args) const;
    CommandOutput vivev(const std::string& args) const;
    nlohmann::json status() const;      // vivev-sim status --json
    nlohmann::json listTokens() const;  // vivev list --json
    // Dumps a unit of a token (numbered from 1) into `name` under the scratch folder; returns the file.
    std::filesystem::path dump(const std::string& unit, const std::string& name, unsigned token = 1) const;
    // The serial number vivev-sim gives its token `number` when it creates it.
    static std::string serialOf(unsigned number);

    std::filesystem::path path(const std::string& name) const { return dir_.path() / name; }
    const std::filesystem::path& stateDir() const { return stateDir_; }
    const std::string& socket() const { return socket_; }
    const std::string& simExe() const { return simExe_; }
    const std::string& vivevExe() const { return vivevExe_; }
    testsupport::PrivatePcscd& pcscd() { return *pcscd_; }

private:
    // First, so that it goes last: the programs run against the daemon have ended by then.
    ProgramObjects programObjects_;
    std::string simExe_;
    std::string vivevExe_;
    unsigned flashMiB_;
    unsigned tokens_;
    unsigned cdMiB_;
    TempDir dir_;
    std::filesystem::path stateDir_;
    std::string socket_;
    std::unique_ptr<testsupport::PrivatePcscd> pcscd_;
};

// Whether the first partition of the disk image passes fsck.fat -n; the text says why not.
FsckResult fsckFirstPartition(const std::filesystem::path& image, const std::filesystem::path& scratch);

}  // namespace vivev::test
