/*
 * Starts a private dbus-daemon, points DBUS_SYSTEM_BUS_ADDRESS at it so that vivev children
 * started afterwards use it, and runs python-dbusmock on it under the UDisks2 name. addFilesystem
 * adds one Filesystem object per block node through a generated Python script, and calls counts
 * that object's recorded calls through the mock's GetCalls. Both helpers talk to the bus with its
 * address, not through the environment. A MockUDisks has to exist before the vivev run it serves
 * is started. The destructor stops the mock first and the daemon after it.
 */
#pragma once
// UDisks2 as python-dbusmock plays it on a private bus that this process and its children take for
// the system bus. Its file systems record Unmount and Mount calls; a busy one refuses Unmount.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/sim_env.h"

namespace vivev::test {

// Writes its bus configuration, scripts and mock log into dir_, so that folder must outlive the
// object.
class MockUDisks {
public:
    // `everyone`: other users may call it too (a program run as another user); else only this one.
    explicit MockUDisks(const std::filesystem::path& dir, bool everyone = false) : dir_(dir) {
        // --session uses the daemon's stock session configuration. With everyone set, a file is
        // written instead whose default policy allows any user, eavesdropping and owning any name.
        std::string config = "--session";
        if (everyone) {
            const auto file = dir / "bus.conf";
            std::ofstream(file)
                << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
            config = "--config-file='" + file.string() + "'";
        }
        // --print-address=1 and --print-pid=1 both write to standard output, the address on the
        // first line and the pid after it, which the parsing below relies on.
        const auto bus = vivev::test::runCommand("dbus-daemon " + config +
                                                 " --fork --nosyslog --print-address=1 --print-pid=1");
        std::istringstream lines(bus.text);
        std::getline(lines, address_);
        lines >> daemonPid_;
        // A failed start, an empty address or an unparsed pid throws with the daemon's output.
        if (bus.status != 0 || address_.empty() || daemonPid_ <= 0) {
            throw std::runtime_error("dbus-daemon: " + bus.text);
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        // The mock is started after the variable is set, so its --system connection lands on the
        // new bus. Its output goes to dbusmock.out for the error message below.
        mock_ = std::make_unique<vivev::test::Spawned>(
            "/usr/bin/python3 -m dbusmock --system org.freedesktop.UDisks2 /org/freedesktop/UDisks2 "
            "org.freedesktop.UDisks2.Manager",
            dir / "dbusmock.out");
        // Polls NameHasOwner up to 200 times, 50 ms apart, about 10 s in all, until the mock owns
        // the UDisks2 name. If it never does, the constructor throws with the mock's output.
        for (int i = 0; i < 200; ++i) {
            const auto owner = gdbus(
                "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                "org.freedesktop.DBus.NameHasOwner org.freedesktop.UDisks2");
            if (owner.text.find("true") != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("dbusmock did not come up: " + mock_->output());
    }
    // The daemon is signalled by the pid it printed. DBUS_SYSTEM_BUS_ADDRESS is left pointing at
    // the stopped bus.
    ~MockUDisks() {
        mock_.reset();
        ::kill(daemonPid_, SIGTERM);
    }

    // A file system on `node`, mounted at `mountPoint`.
    void addFilesystem(const std::string& node, const std::string& mountPoint, bool busy) {
        // The object is named by the node's file name, so /dev/sdb1 becomes block_devices/sdb1,
        // and calls must be given a node with the same file name.
        const std::string name = std::filesystem::path(node).filename();
        const auto script = dir_ / ("add-" + name + ".py");
        // Builds the Python code of Unmount and Mount as strings that dbusmock runs. A busy file
        // system raises DeviceBusy on Unmount; otherwise Unmount empties MountPoints. Mount sets
        // MountPoints back to the NUL-terminated path and returns it. MountPoints starts out
        // holding that path.
        std::ofstream(script) << R"py(import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
mock = bus.get_object('org.freedesktop.UDisks2', '/org/freedesktop/UDisks2')
name, point, busy = sys.argv[2], sys.argv[3], sys.argv[4] == '1'
setter = "self.Set('org.freedesktop.UDisks2.Filesystem', 'MountPoints', dbus.Array(%s, signature='ay'))"
unmount = ("raise dbus.exceptions.DBusException('Target is busy', name='org.freedesktop.UDisks2.Error.DeviceBusy')"
           if busy else setter % '[]')
mount = setter % ('[dbus.ByteArray(%r)]' % (point.encode() + b'\0')) + '; ret = %r' % point
mock.AddObject('/org/freedesktop/UDisks2/block_devices/' + name, 'org.freedesktop.UDisks2.Filesystem',
               {'MountPoints': dbus.Array([dbus.ByteArray(point.encode() + b'\0')], signature='ay')},
               [('Unmount', 'a{sv}', '', unmount), ('Mount', 'a{sv}', 's', mount)],
               dbus_interface='org.freedesktop.DBus.Mock')
)py";
        // Bus address, node name, mount point and busy flag go in as argv 1 to 4. The name is not
        // quoted, while the address and the mount point are.
        const auto added =
            vivev::test::runCommand("/usr/bin/python3 '" + script.string() + "' '" + address_ + "' " + name +
                                    " '" + mountPoint + "' " + (busy ? "1" : "0") + " 2>&1");
        if (added.status != 0) {
            throw std::runtime_error("AddObject: " + added.text);
        }
    }

    // How often `method` was called on the file system of `node`.
    int calls(const std::string& node, const std::string& method) {
        const std::string name = std::filesystem::path(node).filename();
        const auto out =
            gdbus("--dest org.freedesktop.UDisks2 --object-path /org/freedesktop/UDisks2/block_devices/" +
                  name + " --method org.freedesktop.DBus.Mock.GetCalls");
        int n = 0;
        // GetCalls prints each call's method name in single quotes. Searching for the quoted name
        // keeps 'Mount' from also matching inside 'Unmount'.
        for (auto pos = out.text.find("'" + method + "'"); pos != std::string::npos;
             pos = out.text.find("'" + method + "'", pos + 1)) {
            ++n;
        }
        return n;
    }

private:
    // Calls go to the private bus by address, with standard error merged, so a failed call shows
    // up in the text.
    CommandOutput gdbus(const std::string& args) {
        return vivev::test::runCommand("gdbus call --address '" + address_ + "' " + args + " 2>&1");
    }

    std::filesystem::path dir_;
    std::string address_;
    // Stays -1 until the daemon's pid is parsed.
    pid_t daemonPid_ = -1;
    std::unique_ptr<vivev::test::Spawned> mock_;
};

}  // namespace vivev::test
