/*
 * Lets a test boot a guest and talk to it. PrepareGuest lays out the disk and state files,
 * GuestDocument describes a machine that uses them, and SerialPort then exchanges text lines with
 * the running guest. The steps are tied together by the machine id: file names and pipe names are
 * derived from it, so the same id has to be passed to each of them. The static helpers read back
 * what the engine reports about a machine by that id.
 */
#pragma once
// Real guests for the QEMU engine's tests: the test guest's disk in a folder of the test's own,
// a document of the form the program builds, and the guest's COM1 as a line reader.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "../host/ComputeTestSupport.h"
#include "host/console/ConsoleService.h"

namespace qemutest {

using computetest::json;

// COM1 of a guest through its pipe socket.
class SerialPort {
public:
    explicit SerialPort(const std::string& path) {
        descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed above and the copy stops one byte short of the array, so the path
        // ends in a null byte whatever its length.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(descriptor_);
            // A failed connection does not throw. The -1 makes Connected() false, keeps the
            // destructor from closing the descriptor twice, and makes WaitFor give up as soon as
            // its buffer holds no match.
            descriptor_ = -1;
        }
    }
    ~SerialPort() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    bool Connected() const { return descriptor_ >= 0; }
    // A port the machine has closed takes nothing, without the signal that would end the test.
    void Send(const std::string& line) {
        (void)!::send(descriptor_, (line + "\r\n").data(), line.size() + 2, MSG_NOSIGNAL);
    }
    // The first line holding `text`, or empty after `timeout` (or once the port closes).
    std::string WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Lines already received are searched before the clock is looked at, and lines that do
            // not match are thrown away. With "A\nCOUNT 3\nB\n" buffered, waiting for "COUNT "
            // drops A, returns "COUNT 3" and leaves B; a later wait for A would not find it.
            for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.find(text) != std::string::npos) return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0 || descriptor_ < 0) return {};
            pollfd entry{descriptor_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, where the time left is worked out
            // from the fixed deadline and ends the wait if it is used up.
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t count = ::read(descriptor_, chunk, sizeof chunk);
            // Zero means the other end closed and a negative count is an error. A last line
            // without its newline is not returned, though Recent() still shows it.
            if (count <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(count));
            recent_.append(chunk, static_cast<std::size_t>(count));
            // Trimming waits until 8192 bytes are passed and then keeps the newest 4096: at 8500
            // bytes, 4404 are erased from the front.
            if (recent_.size() > 8192) recent_.erase(0, recent_.size() - 4096);
        }
    }
    // The last few KiB the guest wrote, for a failure's message.
    const std::string& Recent() const { return recent_; }
    // The guest's counter: "COUNT <n>".
    long Count() {
        Send("count");
        auto line = WaitFor("COUNT ", std::chrono::seconds(20));
        // The number starts six characters after the match, the length of "COUNT ". For "COUNT
        // 42\r" stol reads 42 and stops at the carriage return. No answer within 20 seconds gives
        // -1.
        return line.empty() ? -1 : std::stol(line.substr(line.find("COUNT ") + 6));
    }

private:
    int descriptor_ = -1;
    std::string buffer_, recent_;
};

class QemuTest : public computetest::ComputeTest {
protected:
    QemuTest() {
        std::random_device random;
        // One number per test object, from 0 to 999999, keeps pipe names of tests running side by
        // side apart.
        tag = std::to_string(random() % 1000000);
    }

    // A test guest's disk (`guests` names the build folder: "guest" or "linuxguest"), copied, and
    // the machine's state files, granted.
    std::string PrepareGuest(const std::string& id, const std::string& image = "guest.vhdx",
                             const char* guests = "guest") {
        // The copy keeps the image's extension: id "vm" with "guest.vhdx" becomes "vm.vhdx" in the
        // test's folder.
        auto disk = folder / (id + std::filesystem::path(image).extension().string());
        std::filesystem::copy_file(std::filesystem::path(KIVOTOS_BINARY_DIR) / guests / image, disk,
                                   std::filesystem::copy_options::overwrite_existing);
        Grant(id, disk.string());
        auto guestState = PathOf(id + ".vmgs"), runtimeState = PathOf(id + ".vmrs");
        // State files are created only when absent, while the disk is overwritten on each call.
        // Preparing the same id twice therefore gives a fresh disk with the earlier state.
        if (!std::filesystem::exists(guestState))
            EXPECT_EQ(HcsCreateEmptyGuestStateFile(computetest::Wide(guestState).c_str()), S_OK);
        if (!std::filesystem::exists(runtimeState))
            EXPECT_EQ(HcsCreateEmptyRuntimeStateFile(computetest::Wide(runtimeState).c_str()), S_OK);
        Grant(id, guestState);
        Grant(id, runtimeState);
        return disk.string();
    }

    // Id "vm", tag "4711" and "ComPort1" give \\.\pipe\vm4711.ComPort1.
    std::string Pipe(const std::string& id, const std::string& what) const {
        return "\\\\.\\pipe\\" + id + tag + "." + what;
    }

    // Creates nothing on disk: the state file paths are the ones PrepareGuest makes for the same
    // id, so that call has to come first.
    json GuestDocument(const std::string& id, const std::string& disk, bool secureBoot = false, bool tpm = false) {
        json connection = {{"NamedPipe", Pipe(id, "BasicSession")}, {"AccessSids", {platform::host::ConsoleUserSid()}}};
        json enhanced = {{"NamedPipe", Pipe(id, "EnhancedSession")},
                         {"AccessSids", {platform::host::ConsoleUserSid()}}};
        json uefi = {{"Console", "ComPort1"}};
        if (secureBoot) {
            uefi["ApplySecureBootTemplate"] = "Apply";
            uefi["SecureBootTemplateId"] = "1734c6e8-3154-4dda-ba5f-a874cc483422";
        }
        json machine = {
            {"Chipset", {{"Uefi", uefi}}},
            {"ComputeTopology",
             {{"Memory", {{"SizeInMB", 256u}, {"AllowOvercommit", true}}}, {"Processor", {{"Count", 1u}}}}},
            {"Devices",
             {{"VideoMonitor",
               {{"HorizontalResolution", 1024}, {"VerticalResolution", 768}, {"ConnectionOptions", connection}}},
              {"EnhancedModeVideo", {{"ConnectionOptions", enhanced}}},
              {"Keyboard", json::object()},
              {"Mouse", json::object()},
              {"ComPorts", {{"0", {{"NamedPipe", Pipe(id, "ComPort1")}}}}},
              {"Scsi", {{ControllerName, {{"Attachments", {{"0", {{"Type", "VirtualDisk"}, {"Path", disk}}}}}}}}}}},
            {"GuestState",
             {{"GuestStateFilePath", PathOf(id + ".vmgs")}, {"RuntimeStateFilePath", PathOf(id + ".vmrs")}}},
        };
        if (tpm)
            machine["SecuritySettings"] = {{"EnableTpm", true}, {"Isolation", {{"IsolationType", "GuestStateOnly"}}}};
        // Closing the last handle ends the machine, so a test that fails halfway does not leave
        // its guest running.
        return {{"SchemaVersion", {{"Major", 2}, {"Minor", 1}}},
                {"Owner", id},
                {"ShouldTerminateOnLastHandleClosed", true},
                {"VirtualMachine", machine}};
    }

    static json Engine(const std::string& id) {
        auto info = platform::host::FindComputeSystem(id);
        return info ? info->Engine : json();
    }
    static std::string Socket(const std::string& id, const std::string& key) {
        return Engine(id)["Sockets"].value(key, "");
    }
    static ::testing::AssertionResult HasDevice(const std::string& id, const std::string& device) {
        auto engine = Engine(id);
        // An unknown machine has a null engine. Indexing it yields a null list, the loop runs zero
        // times, and the result is a failure that prints null.
        for (const auto& name : engine["Devices"])
            if (name == device) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the machine's devices: " << engine["Devices"].dump();
    }

    std::string tag;
};

}  // namespace qemutest
