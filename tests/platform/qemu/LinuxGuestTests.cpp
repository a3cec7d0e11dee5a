// A real operating system on the QEMU engine (the Linux test guest, tests/linuxguest): what only
// an operating system does with what the program asks of a machine.
#include <signal.h>

#include <fstream>
#include <functional>
#include <thread>

#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include "QemuTestSupport.h"
#include "host/compute/qemu/GuestStateStore.h"
#include "host/compute/qemu/PipeSockets.h"
#include "platform/host/process/ChildProcess.h"
#include "support/Text.h"
#include "xamlhost/LocalizedStrings.h"

namespace qemutest {
namespace {

using computetest::Collected;
using computetest::TestSystem;

// Under TCG on a busy two-core machine the kernel takes its time; these bound a boot and a change.
constexpr auto BootTime = std::chrono::seconds(180);
// The default limit of AskUntil, for a change made to a running guest to show up in its answers.
constexpr auto ChangeTime = std::chrono::seconds(60);

// What OnExit keeps of an exit event: its JSON text as UTF-8, which PowerOff parses for ExitType.
struct Exit {
    std::string data;
};

// The context is the address of Machine::exits, registered by Create. Events of other types are
// dropped, so whoever waits on the collection sees exits only.
void CALLBACK OnExit(HCS_EVENT* event, void* context) {
    if (event->Type == HcsEventSystemExited)
        static_cast<Collected<Exit>*>(context)->Add({platform::WideToUtf8(event->EventData)});
}

// The guest's answer to `command`: what follows `prefix` on its line, or "(no answer)".
std::string Ask(SerialPort& serial, const std::string& command, const std::string& prefix,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    serial.Send(command);
    auto line = serial.WaitFor(prefix, timeout);
    if (line.empty()) return "(no answer)";
    line = line.substr(line.find(prefix) + prefix.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// Asks again every half second until the answer satisfies `done`; the last answer.
std::string AskUntil(SerialPort& serial, const std::string& command, const std::string& prefix,
                     const std::function<bool(const std::string&)>& done, std::chrono::seconds timeout = ChangeTime) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string answer;
    for (;;) {
        answer = Ask(serial, command, prefix);
        // The deadline is looked at only after an answer, so there is at least one question, and
        // the last one may run past the deadline by its own time limit. An answer that never
        // satisfied `done` is returned as well, so callers compare the result again.
        if (done(answer) || std::chrono::steady_clock::now() > deadline) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

long Number(const std::string& text) {
    // Text that does not start with a digit, such as "none" or "(no answer)", gives -1, which
    // keeps it apart from a real 0. stol stops at the first character that is no digit, and the
    // cast is needed because isdigit is undefined for negative char values.
    return text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ? -1 : std::stol(text);
}

// The scenarios find windows and messages by their text, so the tests look that text up by its key
// instead of spelling out one language.
std::string Localized(const wchar_t* key) { return WideToUtf8(std::wstring(GetLocalizedStringOrKey(key))); }

// A run of the program, killed at the end of its scope unless it has ended.
class ProgramRun {
public:
    // Takes over the handle, which Finish closes. A null handle from a failed start is accepted
    // and shows in Started.
    explicit ProgramRun(HANDLE process) : process_(process) {}
    // With a limit of 0 a process that has already ended is just closed, and one still running,
    // for example after a failed assertion, is killed.
    ~ProgramRun() { Finish(std::chrono::milliseconds(0)); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    bool Started() const { return process_ != nullptr; }
    HANDLE Handle() const { return process_; }
    // Its exit code once it ends by itself, or -1 when it is killed after `limit`.
    long Finish(std::chrono::milliseconds limit) {
        // A second call finds no handle and returns -1, so the destructor does nothing after an
        // explicit Finish.
        if (!process_) return -1;
        long code = -1;
        if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
            // Starts at 1 so that a failed query cannot pass for a clean exit with 0.
            DWORD exit = 1;
            GetExitCodeProcess(process_, &exit);
            code = static_cast<long>(exit);
        } else {
            ::kill(platform::host::ChildProcessId(process_), SIGKILL);
            // SIGKILL takes effect in its own time; the wait makes sure the process is gone before
            // a later run uses the same files.
            WaitForSingleObject(process_, INFINITE);
        }
        CloseHandle(process_);
        process_ = nullptr;
        return code;
    }

private:
    HANDLE process_;
};

// The tests reach a guest in two ways. Some drive a Machine through the compute API with Create,
// Boot and PowerOff; the others run the whole program with StartProgram, hold it in a ProgramRun
// and talk to the guest through ConnectPipe. Either way the guest is questioned over COM1 with Ask
// and AskUntil.
class LinuxGuest : public QemuTest {
protected:
    // A created machine with its COM1 connected. The exits outlive the system whose callback
    // fills them.
    struct Machine {
        // Members are destroyed in reverse order of declaration: the serial port, then the system,
        // then the exits. Moving this one down would let a late callback write into a destroyed
        // collection.
        Collected<Exit> exits;
        TestSystem system;
        std::unique_ptr<SerialPort> serial;
    };

    // A failed ASSERT leaves only this method, not the test, so callers check HasFailure before
    // they use the machine. The callback and the serial port are set up before any start, so
    // neither an early exit nor the first output is missed.
    void Create(Machine& machine, const std::string& id, const json& document) {
        ASSERT_EQ(machine.system.Create(id, document).code, S_OK) << machine.system.Properties().document;
        ASSERT_EQ(HcsSetComputeSystemCallback(machine.system.system, HcsEventOptionNone, &machine.exits, OnExit), S_OK);
        machine.serial = std::make_unique<SerialPort>(Socket(id, "com0"));
        ASSERT_TRUE(machine.serial->Connected());
    }

    // Boots to the guest's READY line; its words after "READY".
    std::string Boot(Machine& machine, const std::string& id, const json& document) {
        Create(machine, id, document);
        if (HasFailure()) return {};
        EXPECT_EQ(machine.system.Start().code, S_OK);
        auto line = machine.serial->WaitFor("KIVOTOS LINUX READY", BootTime);
        EXPECT_NE(line, "") << "the guest never came up; its COM1 ended with: " << machine.serial->Recent();
        // Skips the five letters of "READY", so what is left is the list of words such as
        // "secureboot=1" or "tpm=1". A guest that never came up gives an empty string, and the
        // failure is already recorded.
        return line.empty() ? line : line.substr(line.find("READY") + 5);
    }

    // Returns once OnExit has delivered an exit whose type is GracefulExit, so the guest has shut
    // down by itself before the machine is destroyed.
    void PowerOff(Machine& machine) {
        machine.serial->Send("poweroff");
        EXPECT_TRUE(machine.exits.WaitFor([](const Exit& exit) {
            return json::parse(exit.data)["ExitType"] == "GracefulExit";
        })) << "the guest did not power off";
    }

    std::string LinuxDisk(const std::string& id, const char* image = "linux.vhdx") {
        return PrepareGuest(id, image, "linuxguest");
    }

    // The program on the QEMU engine, the virtual user playing PathOf(SCENARIO.scenario), its
    // standard error in PathOf(SCENARIO.errors).
    HANDLE StartProgram(std::vector<std::string> arguments, const std::string& scenario) {
        // The scenario file has to be written before this call. The returned handle belongs to the
        // caller, who wraps it in a ProgramRun.
        return platform::host::StartChildProcess(std::string(KIVOTOS_BINARY_DIR) + "/apps/kivotos",
                                                 std::move(arguments),
                                                 {{"KIVOTOS_USER_SCENARIO", PathOf(scenario + ".scenario")},
                                                  {"KIVOTOS_HOST_ENGINE", "qemu"}},
                                                 PathOf(scenario + ".errors"));
    }

    // The COM port of a machine the program runs, as soon as its pipe is there.
    static std::unique_ptr<SerialPort> ConnectPipe(const std::string& pipe) {
        auto socket = platform::host::PipeSocketPath(pipe).string();
        auto serial = std::make_unique<SerialPort>(socket);
        // 600 attempts 50 ms apart wait about 30 seconds for the program to make its pipe. Each
        // attempt needs a new SerialPort, and after the last one the port is returned unconnected,
        // so callers assert Connected.
        for (int attempt = 0; attempt < 600 && !serial->Connected(); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            serial = std::make_unique<SerialPort>(socket);
        }
        return serial;
    }

    // GRUB runs out of memory loading the kernel into 256 MiB: the Linux guest gets 512.
    json LinuxDocument(const std::string& id, const std::string& disk, bool secureBoot = false, bool tpm = false) {
        auto document = GuestDocument(id, disk, secureBoot, tpm);
        document["VirtualMachine"]["ComputeTopology"]["Memory"]["SizeInMB"] = 512u;
        return document;
    }
};

// Debian's shim (signed by the UEFI CA), GRUB and kernel pass OVMF's Microsoft keys; a kernel
// with one byte changed stops at GRUB's check. Both machines boot side by side.
TEST_F(LinuxGuest, SecureBootAcceptsTheSignedChainAndRefusesAChangedKernel) {
    const std::string signedId = "Signed" + tag, changedId = "Changed" + tag;
    Machine signedMachine, changedMachine;
    // Both machines get Secure Boot and differ only in the disk image, so a different outcome
    // comes from the changed kernel.
    Create(signedMachine, signedId, LinuxDocument(signedId, LinuxDisk(signedId), true));
    Create(changedMachine, changedId, LinuxDocument(changedId, LinuxDisk(changedId, "linux-tampered.vhdx"), true));
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(signedMachine.system.Start().code, S_OK);
    ASSERT_EQ(changedMachine.system.Start().code, S_OK);

    auto ready = signedMachine.serial->WaitFor("KIVOTOS LINUX READY", BootTime);
    ASSERT_NE(ready, "") << "the signed chain did not boot; COM1 ended with: " << signedMachine.serial->Recent();
    EXPECT_NE(ready.find("secureboot=1"), std::string::npos) << ready;
    EXPECT_EQ(Ask(*signedMachine.serial, "secureboot", "SECUREBOOT "), "1");

    EXPECT_NE(changedMachine.serial->WaitFor("bad shim signature", BootTime), "") << "GRUB took the changed kernel";
    // A short extra wait: the refusal must also end the boot, not just print a message and go on.
    EXPECT_EQ(changedMachine.serial->WaitFor("KIVOTOS LINUX READY", std::chrono::seconds(3)), "");
}

// The guest extends a PCR and writes an NV index; after a power-off and a new start the index is
// still there (the guest state file carried it) and the PCR starts afresh, as on a real TPM.
TEST_F(LinuxGuest, TheTpmKeepsItsNvIndexFromOneStartToTheNext) {
    const std::string id = "Tpm" + tag;
    auto disk = LinuxDisk(id);
    // A PCR is read as 64 hex digits, which are 32 bytes. The secret's 14 digits are 7 bytes, the
    // count that NVWRITTEN reports.
    const std::string zeros(64, '0'), secret = "4b49564f544f53";
    {
        SCOPED_TRACE("first start");
        // The machine is confined to this block, so it is gone before the second start takes the
        // same id, disk and state file.
        Machine machine;
        auto ready = Boot(machine, id, LinuxDocument(id, disk, false, true));
        ASSERT_NE(ready.find("tpm=1"), std::string::npos) << ready;
        EXPECT_EQ(Ask(*machine.serial, "pcr 23", "PCR "), zeros);
        auto extended = Ask(*machine.serial, "extend 23", "EXTENDED ");
        // Extending hashes the old value together with the new data, so the answer must be a full
        // 32-byte digest other than zeros, and reading the PCR again must give the same one.
        EXPECT_EQ(extended.size(), 64u) << extended;
        EXPECT_NE(extended, zeros);
        EXPECT_EQ(Ask(*machine.serial, "pcr 23", "PCR "), extended);
        // Shows that the index does not exist yet, so what the second start reads can only come
        // from the write below.
        EXPECT_EQ(Ask(*machine.serial, "nvread", "NVREAD "), "none");
        EXPECT_EQ(Ask(*machine.serial, "nvwrite " + secret, "NVWRITTEN "), "7");
        PowerOff(machine);
    }
    // Looked up between the two starts, so that a state file without the TPM's permanent state
    // fails here and not as a puzzling answer from the guest.
    ASSERT_TRUE(platform::host::ReadGuestStateSections(PathOf(id + ".vmgs")).count("tpm/tpm2-00.permall"));
    {
        SCOPED_TRACE("second start");
        Machine machine;
        auto ready = Boot(machine, id, LinuxDocument(id, disk, false, true));
        ASSERT_NE(ready.find("tpm=1"), std::string::npos) << ready;
        // The index reads back as 32 bytes: the 14 digits written, then 64 - 14 = 50 zeros.
        EXPECT_EQ(Ask(*machine.serial, "nvread", "NVREAD "), secret + std::string(64 - secret.size(), '0'));
        EXPECT_EQ(Ask(*machine.serial, "pcr 23", "PCR "), zeros);
        PowerOff(machine);
    }
}

// What a reload changes while the machine runs, as the guest sees it.
TEST_F(LinuxGuest, SeesMemoryAdaptersAndImagesChangeWhileItRuns) {
    const std::string id = "Reload" + tag;
    Machine machine;
    Boot(machine, id, LinuxDocument(id, LinuxDisk(id)));
    ASSERT_FALSE(HasFailure());
    auto& serial = *machine.serial;
    auto modify = [&](const json& request) { return machine.system.Modify(request).code; };
    {
        SCOPED_TRACE("memory up through a memory device, down through the balloon");
        long booted = Number(Ask(serial, "mem", "MEM "));
        ASSERT_GT(booted, 0);
        const char* memory = "VirtualMachine/ComputeTopology/Memory/SizeInMB";
        // From 512 to 768 MiB adds 256 MiB. The guest reports KiB, and a gain of more than 200 *
        // 1024 is enough, which leaves 56 MiB for what its kernel keeps to itself.
        ASSERT_EQ(modify({{"ResourcePath", memory}, {"RequestType", "Update"}, {"Settings", 768}}), S_OK);
        long grown = Number(
            AskUntil(serial, "mem", "MEM ", [&](const std::string& a) { return Number(a) > booted + 200 * 1024; }));
        EXPECT_GT(grown, booted + 200 * 1024) << "the guest did not take the added 256 MiB";
        // From 768 to 640 MiB takes 128 MiB back, of which more than 100 MiB must show in the
        // guest.
        ASSERT_EQ(modify({{"ResourcePath", memory}, {"RequestType", "Update"}, {"Settings", 640}}), S_OK);
        long shrunk = Number(
            AskUntil(serial, "mem", "MEM ", [&](const std::string& a) { return Number(a) < grown - 100 * 1024; }));
        EXPECT_LT(shrunk, grown - 100 * 1024) << "the balloon took nothing back";
    }
    {
        SCOPED_TRACE("an adapter added and removed");
        // The endpoint has to exist first, because the adapter's settings refer to it by its id.
        CreateEndpoint(AdapterId);
        std::string adapter = std::string("VirtualMachine/Devices/NetworkAdapters/") + AdapterId;
        json settings = {{"EndpointId", AdapterId}, {"MacAddress", "00-15-5D-00-00-07"}};
        ASSERT_EQ(modify({{"ResourcePath", adapter}, {"RequestType", "Add"}, {"Settings", settings}}), S_OK);
        // The request writes the address with dashes and capitals, the guest with colons and in
        // lower case. The equals sign ties the match to the start of an address in the answer.
        auto has = [](const std::string& a) { return a.find("=00:15:5d:00:00:07") != std::string::npos; };
        EXPECT_TRUE(has(AskUntil(serial, "net", "NET ", has))) << "the guest never saw the adapter";
        ASSERT_EQ(modify({{"ResourcePath", adapter}, {"RequestType", "Remove"}, {"Settings", settings}}), S_OK);
        // PCIe removal waits for the guest: its hot plug driver lets the card go after 5 s.
        EXPECT_EQ(AskUntil(serial, "net", "NET ", [](const std::string& a) { return a == "none"; }), "none");
        // The guest can lose sight of the card before the engine has finished with the device, so
        // the device itself gets up to 100 * 100 ms, about 10 seconds, to go.
        for (int look = 0; look < 100 && HasDevice(id, "nic0"); ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(HasDevice(id, "nic0")) << "the removal never completed";
    }
    {
        SCOPED_TRACE("an image added, then changed");
        auto extra = PathOf("extra.iso"), install = PathOf("install.iso");
        std::filesystem::copy_file(std::filesystem::path(KIVOTOS_BINARY_DIR) / "guest" / "extra.iso", extra);
        std::filesystem::copy_file(std::filesystem::path(KIVOTOS_BINARY_DIR) / "linuxguest" / "install.iso", install);
        // The machine is given access to both images before either is attached to it.
        Grant(id, extra);
        Grant(id, install);
        std::string attachment = std::string("VirtualMachine/Devices/Scsi/") + ControllerName + "/Attachments/1";
        ASSERT_EQ(modify({{"ResourcePath", attachment},
                          {"RequestType", "Add"},
                          {"Settings", {{"Type", "Iso"}, {"Path", extra}}}}),
                  S_OK);
        // Gives back the last label seen and not just a yes or no, so a failed comparison prints
        // what the guest had in its drive.
        auto label = [&](const char* wanted) {
            return AskUntil(serial, "cdlabel", "CDLABEL ", [&](const std::string& a) { return a == wanted; });
        };
        EXPECT_EQ(label("KIVOTOS_EXTRA"), "KIVOTOS_EXTRA");
        // The same attachment path as the Add above: the drive stays and only its image changes,
        // which the guest must notice without a restart.
        ASSERT_EQ(modify({{"ResourcePath", attachment},
                          {"RequestType", "Update"},
                          {"Settings", {{"Type", "Iso"}, {"Path", install}}}}),
                  S_OK);
        EXPECT_EQ(label("KIVOTOS_INSTALL"), "KIVOTOS_INSTALL");
    }
    PowerOff(machine);
}

// Saved on close and resumed by the next start, as the program does it: the guest goes on where
// it was, its clock runs and its network answers.
TEST_F(LinuxGuest, GoesOnAfterASaveOnCloseAndTheNextStart) {
    const std::string name = "Resume" + tag, pipe = "\\\\.\\pipe\\" + name + ".ComPort1";
    auto disk = LinuxDisk(name), configuration = PathOf(name + ".kvt");
    json config = {{"Kivotos",
                    {{"Type", "VirtualMachine"},
                     {"Version", 1},
                     {"GuestType", "Linux"},
                     {"Name", name},
                     {"ProcessorCount", 1},
                     {"MemorySize", 512},
                     {"ComPorts", {{"UefiConsole", "ComPort1"}, {"ComPort1", pipe}}},
                     {"NetworkAdapters", {{{"Connected", true}}}},
                     {"ScsiDevices", {{{"Type", "VirtualDisk"}, {"Path", disk}}}}}}};
    // The configuration starts with the three bytes of a UTF-8 byte order mark, which is why the
    // text is parsed from offset 3 when it is read back.
    std::ofstream(configuration, std::ios::binary) << "\xEF\xBB\xBF" << config.dump(2);
    // The person closes the window and saves a while after the start; the test has the guest
    // meanwhile, and the last count it hears is the one saved.
    std::ofstream(PathOf("save.scenario"))
        << "wait-state Running\nwait 45000\nclose \"" << name << " - Kivotos\"\nclick \""
        << Localized(L"ExitConfirmationPage/GridTitleTextBlock/Text") << "\" SuspendButton\n";
    // Nothing here closes the window: the second run ends when the test tells the guest to power
    // off.
    std::ofstream(PathOf("resume.scenario")) << "wait-state Running\n";
    long saved = -1;
    {
        SCOPED_TRACE("the first start, saved on close");
        ProgramRun program(StartProgram({configuration}, "save"));
        ASSERT_TRUE(program.Started());
        auto serial = ConnectPipe(pipe);
        ASSERT_TRUE(serial->Connected()) << std::ifstream(PathOf("save.errors")).rdbuf();
        ASSERT_NE(serial->WaitFor("KIVOTOS LINUX READY", BootTime), "") << serial->Recent();
        EXPECT_EQ(Ask(*serial, "dhcp", "DHCP ", std::chrono::seconds(60)), "eth0 10.0.2.15");
        // Counts until the guest falls silent. Once it is being saved, a question goes unanswered
        // for 2 seconds, Number turns that into -1 and the loop ends with `saved` still holding
        // the last count heard.
        for (long count = Number(Ask(*serial, "count", "COUNT ")); count >= 0;
             count = Number(Ask(*serial, "count", "COUNT ", std::chrono::seconds(2)))) {
            saved = count;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // Still -1 if not a single count was heard, which would make the comparisons after the
        // resume meaningless.
        ASSERT_GT(saved, 0);
        EXPECT_EQ(program.Finish(std::chrono::minutes(2)), 0) << std::ifstream(PathOf("save.errors")).rdbuf();
    }
    std::ifstream written(configuration, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(written)), {});
    // An absent key gives an empty string, so a run that did not save fails on the next assertion
    // and not with an exception.
    auto savedFile = json::parse(text.substr(3))["Kivotos"].value("SaveStateFile", "");
    ASSERT_FALSE(savedFile.empty()) << text;
    ASSERT_TRUE(std::filesystem::exists(PathOf(savedFile)));

    SCOPED_TRACE("the next start, from the saved state");
    ProgramRun program(StartProgram({configuration}, "resume"));
    ASSERT_TRUE(program.Started());
    auto serial = ConnectPipe(pipe);
    ASSERT_TRUE(serial->Connected()) << std::ifstream(PathOf("resume.errors")).rdbuf();
    long resumed = Number(Ask(*serial, "count", "COUNT ", std::chrono::seconds(60)));
    EXPECT_GE(resumed, saved);
    // The count must go on from the save. With 100 saved, 100 to 129 pass: a lower one means that
    // it started over, a higher one that time went on during the save.
    EXPECT_LT(resumed, saved + 30) << "the guest's clock ran while it was saved, or it booted anew";
    long date = Number(Ask(*serial, "date", "DATE "));
    // The check above would also pass for a guest that answers but whose clock is frozen, so the
    // count must rise by more than 5 from here.
    EXPECT_GT(Number(
                  AskUntil(*serial, "count", "COUNT ", [&](const std::string& a) { return Number(a) > resumed + 5; })),
              resumed + 5)
        << "the guest's clock stands still";
    EXPECT_GT(Number(AskUntil(*serial, "date", "DATE ", [&](const std::string& a) { return Number(a) > date; })), date);
    EXPECT_EQ(Ask(*serial, "dhcp", "DHCP ", std::chrono::seconds(60)), "eth0 10.0.2.15") << "the network is gone";
    // A resumed guest has no reason to print its READY line again, so a short look is enough to
    // tell it from one that booted.
    EXPECT_EQ(serial->WaitFor("READY", std::chrono::milliseconds(200)), "") << "the guest booted anew";
    EXPECT_FALSE(std::filesystem::exists(PathOf(savedFile))) << "the start kept the state it resumed from";
    serial->Send("poweroff");
    EXPECT_EQ(program.Finish(std::chrono::minutes(1)), 0) << std::ifstream(PathOf("resume.errors")).rdbuf();
}

// The way a user starts: the quick start with the installation ISO and a disk made on the
// new-disk page; the machine starts from the ISO, the installer fills the disk and powers off,
// and the next start boots from the disk.
TEST_F(LinuxGuest, InstallsFromTheQuickStartOntoANewDiskAndThenBootsFromIt) {
    const std::string name = "Install" + tag;
    auto iso = PathOf("install.iso"), disk = PathOf(name + ".vhdx"), configuration = PathOf(name + ".kvt");
    std::filesystem::copy_file(std::filesystem::path(KIVOTOS_BINARY_DIR) / "linuxguest" / "install.iso", iso);
    const std::string quickStart = "\"" + Localized(L"QuickStartPage/GridTitleTextBlock/Text") + "\"";
    const std::string newDisk = "\"" + Localized(L"NewVirtualHardDiskPage/GridTitleTextBlock/Text") + "\"";
    auto closeMessage = [](const wchar_t* key) {
        return "expect Opal.Xaml.ContentWindow InstructionTextBlock \"" + Localized(key) +
               "\"\nclick Opal.Xaml.ContentWindow CloseButton\n";
    };
    // The virtual user's whole visit: make the disk, dismiss the message, give the files to
    // choose, create the configuration and open it. The choose-file lines stand before the clicks
    // that need them, in the order ISO, disk, configuration, and the configuration comes once more
    // for opening it.
    std::ofstream(PathOf("install.scenario"))
        << "wait-window " << quickStart << "\nclick " << quickStart << " NewVirtualHardDiskButton\n"
        << "wait-window " << newDisk << "\ntype " << newDisk << " SizeTextBox 67108864\n"
        << "type " << newDisk << " FileNameTextBox \"" << disk << "\"\nclick " << newDisk << " CreateButton\n"
        << closeMessage(L"NewVirtualHardDiskPage/SuccessInstructionText") << "wait-closed " << newDisk << "\n"
        << "choose-file \"" << iso << "\"\nchoose-file \"" << disk << "\"\nchoose-file \"" << configuration << "\"\n"
        << "click " << quickStart << " CreateConfigurationButton\n"
        << closeMessage(L"QuickStartPage/SuccessInstructionText") << "choose-file \"" << configuration << "\"\nclick "
        << quickStart << " OpenConfigurationButton\nwait-state Running\n";
    {
        SCOPED_TRACE("the quick start: the installer runs and powers the machine off");
        // Started without arguments, so the configuration can only come from what the scenario
        // does in the windows.
        ProgramRun program(StartProgram({}, "install"));
        ASSERT_TRUE(program.Started());
        // The run ends by itself when the installer powers the machine off, so the limit of 5
        // minutes covers the start, the installation and the shutdown.
        EXPECT_EQ(program.Finish(std::chrono::minutes(5)), 0) << std::ifstream(PathOf("install.errors")).rdbuf();
    }
    ASSERT_TRUE(std::filesystem::exists(configuration));
    std::ifstream written(configuration, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(written)), {});
    auto config = json::parse(text.substr(3));
    ASSERT_EQ(config["Kivotos"]["ScsiDevices"].size(), 2u) << text;
    // Normalizing turns a path such as "./install.iso" into "install.iso". The directory is kept,
    // so a file stored by its absolute path would fail the comparisons below, which expect bare
    // names beside the configuration.
    auto stored = [&](int entry) {
        return std::filesystem::path(config["Kivotos"]["ScsiDevices"][entry]["Path"].get<std::string>())
            .lexically_normal()
            .string();
    };
    EXPECT_EQ(stored(0), name + ".vhdx");
    EXPECT_EQ(stored(1), "install.iso");
    {
        SCOPED_TRACE("the next start boots from the disk the installer filled");
        // COM1 is the one thing the quick start leaves out: set it, as a user would in the file.
        const std::string pipe = "\\\\.\\pipe\\" + name + ".ComPort1";
        config["Kivotos"]["ComPorts"] = {{"UefiConsole", "ComPort1"}, {"ComPort1", pipe}};
        // Written back whole with its byte order mark; both devices stay in it, so the ISO is
        // still attached when the machine has to choose the disk.
        std::ofstream(configuration, std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBF" << config.dump(2);
        std::ofstream(PathOf("boot.scenario")) << "wait-state Running\n";
        ProgramRun program(StartProgram({configuration}, "boot"));
        ASSERT_TRUE(program.Started());
        auto serial = ConnectPipe(pipe);
        ASSERT_TRUE(serial->Connected()) << std::ifstream(PathOf("boot.errors")).rdbuf();
        // Waits for the shorter "KIVOTOS " and checks the rest afterwards, so that another system
        // announcing itself fails at once instead of after the full boot time.
        auto ready = serial->WaitFor("KIVOTOS ", BootTime);
        EXPECT_NE(ready.find("KIVOTOS LINUX READY"), std::string::npos) << "not the installed system: " << ready;
        serial->Send("poweroff");
        EXPECT_EQ(program.Finish(std::chrono::minutes(1)), 0) << std::ifstream(PathOf("boot.errors")).rdbuf();
    }
}

// One way to end the program. The name becomes part of the machine's name and of the test's.
struct EndingSignal {
    int number;
    const char* name;
};

// LinuxGuest already is a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class LinuxGuestSessionEnd : public LinuxGuest, public ::testing::WithParamInterface<EndingSignal> {};

// A logout, a service manager or a terminal's interrupt while the guest runs: the program saves
// the machine as the close question's default answer would, writes the configuration naming the
// save, packs the TPM's new state into the guest state file and ends with 0; the next start
// resumes the guest where it was.
TEST_P(LinuxGuestSessionEnd, SavesTheMachineAndTheNextStartResumesIt) {
    // With the signal in the name, the three instances do not share a machine name, a pipe or a
    // configuration.
    const std::string name = std::string("End") + GetParam().name + tag, pipe = "\\\\.\\pipe\\" + name + ".ComPort1";
    auto disk = LinuxDisk(name), configuration = PathOf(name + ".kvt");
    json config = {{"Kivotos",
                    {{"Type", "VirtualMachine"},
                     {"Version", 1},
                     {"GuestType", "Linux"},
                     {"Name", name},
                     {"ProcessorCount", 1},
                     {"MemorySize", 512},
                     {"Tpm", true},
                     {"ComPorts", {{"UefiConsole", "ComPort1"}, {"ComPort1", pipe}}},
                     {"ScsiDevices", {{{"Type", "VirtualDisk"}, {"Path", disk}}}}}}};
    std::ofstream(configuration, std::ios::binary) << "\xEF\xBB\xBF" << config.dump(2);
    // No step closes the window or answers a question, so the signal alone has to bring about the
    // save.
    std::ofstream(PathOf("run.scenario")) << "wait-state Running\nwait 900000\n";
    std::ofstream(PathOf("resume.scenario")) << "wait-state Running\n";
    const std::string secret = "4b49564f544f53";
    long counted = -1;
    {
        SCOPED_TRACE("the run the signal ends");
        ProgramRun program(StartProgram({configuration}, "run"));
        ASSERT_TRUE(program.Started());
        auto serial = ConnectPipe(pipe);
        ASSERT_TRUE(serial->Connected()) << std::ifstream(PathOf("run.errors")).rdbuf();
        ASSERT_NE(serial->WaitFor("KIVOTOS LINUX READY", BootTime), "") << serial->Recent();
        // Written in this run, so the TPM has new state that must reach both the state file and
        // the resumed guest.
        ASSERT_EQ(Ask(*serial, "nvwrite " + secret, "NVWRITTEN "), "7");
        counted = Number(Ask(*serial, "count", "COUNT "));
        ASSERT_GT(counted, 0);
        ::kill(platform::host::ChildProcessId(program.Handle()), GetParam().number);
        // The default action of these signals would end the process without an exit code of 0, so
        // 0 means that the program handled the signal and finished its work.
        EXPECT_EQ(program.Finish(std::chrono::minutes(2)), 0) << std::ifstream(PathOf("run.errors")).rdbuf();
    }
    std::ifstream written(configuration, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(written)), {});
    auto savedFile = json::parse(text.substr(3))["Kivotos"].value("SaveStateFile", "");
    ASSERT_FALSE(savedFile.empty()) << text << std::ifstream(PathOf("run.errors")).rdbuf();
    ASSERT_TRUE(std::filesystem::exists(PathOf(savedFile)));
    // The machine is saved and not shut down here, yet the TPM's permanent state must already be
    // in the guest state file.
    EXPECT_TRUE(platform::host::ReadGuestStateSections(PathOf(name + ".vmgs")).count("tpm/tpm2-00.permall"));

    SCOPED_TRACE("the next start, from the saved state");
    ProgramRun program(StartProgram({configuration}, "resume"));
    ASSERT_TRUE(program.Started());
    auto serial = ConnectPipe(pipe);
    ASSERT_TRUE(serial->Connected()) << std::ifstream(PathOf("resume.errors")).rdbuf();
    // The longer limit leaves time for restoring the state. Only a lower bound is checked; the
    // missing READY line below rules out a new boot.
    EXPECT_GE(Number(Ask(*serial, "count", "COUNT ", std::chrono::seconds(60))), counted);
    EXPECT_EQ(Ask(*serial, "nvread", "NVREAD "), secret + std::string(64 - secret.size(), '0'));
    EXPECT_EQ(serial->WaitFor("READY", std::chrono::milliseconds(200)), "") << "the guest booted anew";
    serial->Send("poweroff");
    EXPECT_EQ(program.Finish(std::chrono::minutes(1)), 0) << std::ifstream(PathOf("resume.errors")).rdbuf();
}

// The last argument names each instance after its signal, so a failure shows up under SIGHUP, for
// example, and not under an index.
INSTANTIATE_TEST_SUITE_P(Signals, LinuxGuestSessionEnd,
                         ::testing::Values(EndingSignal{SIGTERM, "SIGTERM"}, EndingSignal{SIGHUP, "SIGHUP"},
                                           EndingSignal{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qemutest
