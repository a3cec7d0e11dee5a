// Unpacking a run's guest state into its folder and keeping it back in the guest state file.
#include "host/compute/qemu/QemuRunGuestState.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "host/compute/ComputeFiles.h"
#include "host/compute/ComputeHostEvents.h"
#include "host/compute/qemu/QemuFaults.h"

namespace platform::host {

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    // In the machine's own folder, which goes with the run: no need to reach the disk.
    ReplaceFile(path, content, "Cannot write", false);
}

}  // namespace

void UnpackGuestState(QemuMachine::Shared& shared) {
    GuestStateSections sections;
    if (!shared.guestStateFile.empty()) sections = ReadGuestStateSections(shared.guestStateFile);
    const auto& varsTemplate = shared.firmwareTemplate;
    // Saved variables are reused only when the template name stored beside them equals this run's.
    // If none was stored, operator[] adds an empty entry, which then counts as a different
    // template. That extra entry goes no further: sections is a local copy, and the loop below
    // takes only "tpm/" names.
    bool keepVars = sections.count("uefi-vars") && sections["uefi-template"] == varsTemplate;
    if (!keepVars && sections.count("uefi-vars"))
        TraceComputeHost("compute system '" + shared.id +
                         "': the secure boot template changed; the firmware starts from fresh variables");
    WriteFile(shared.folder / "vars.fd",
              keepVars ? sections["uefi-vars"] : ReadWholeFile(varsTemplate, "Cannot read the firmware"));
    // StartTpm hands this folder to swtpm as its state directory, so it has to exist and be filled
    // before the emulator is launched.
    std::filesystem::create_directory(shared.folder / "tpm");
    ::chmod((shared.folder / "tpm").c_str(), 0700);
    // The section "tpm/tpm2-x" becomes the file "tpm2-x". A bare "tpm/" (size 4) names no file,
    // and "tpm/a/b" has a second slash from position 4 on, so both are skipped.
    for (const auto& [name, data] : sections)
        if (name.rfind("tpm/", 0) == 0 && name.find('/', 4) == std::string::npos && name.size() > 4)
            WriteFile(shared.folder / "tpm" / name.substr(4), data);
}

void KeepGuestStateOf(QemuMachine::Shared& shared, bool tpmEnded) {
    if (shared.guestStateFile.empty()) return;
    // Anything thrown from here until the final write leaves the guest state file as it was,
    // because that write is the last step.
    ThrowInjectedFault("guest-state:keep");
    // The emulator writes its state out as it ends, after QEMU.
    if (tpmEnded && shared.tpmProcess) shared.tpmProcess->WaitForExit(std::chrono::seconds(5));
    // Built from the run's folder alone, not merged with what the file held, unlike in
    // KeepLeftGuestState.
    GuestStateSections sections;
    sections["uefi-vars"] = ReadWholeFile(shared.folder / "vars.fd", "Cannot read the firmware variables");
    sections["uefi-template"] = shared.firmwareTemplate;
    // With the error code, a TPM folder that cannot be opened gives an empty loop instead of an
    // exception, and the firmware variables are still kept.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(shared.folder / "tpm", ignored))
        // swtpm's own files only: "TMP2-*" is a write it never finished, ".lock" its lock.
        if (entry.is_regular_file() && entry.path().filename().string().rfind("tpm2-", 0) == 0)
            sections["tpm/" + entry.path().filename().string()] = ReadWholeFile(entry.path(),
                                                                                "Cannot read the TPM state");
    WriteGuestStateSections(shared.guestStateFile, sections);
}

void KeepLeftGuestState(QemuMachine::Shared& shared, const GuestStateSections& left) {
    if (shared.guestStateFile.empty() || !left.count("uefi-vars")) return;
    auto sections = ReadGuestStateSections(shared.guestStateFile);
    auto kept = sections;
    kept["uefi-vars"] = left.at("uefi-vars");
    // What an ended run left does not say which template its variables came from, so a stored name
    // stands, and this run's is used only when there is none.
    if (!kept.count("uefi-template")) kept["uefi-template"] = shared.firmwareTemplate;
    // LeftGuestStateOf yields "uefi-vars" and "tpm/" names only, so more than one section means
    // TPM files were found. They replace the stored ones as a whole, so that files of two
    // different states never mix. With variables alone, the stored TPM state stays.
    if (left.size() > 1) {
        std::erase_if(kept, [](const auto& section) { return section.first.rfind("tpm/", 0) == 0; });
        for (const auto& [name, data] : left)
            if (name.rfind("tpm/", 0) == 0) kept[name] = data;
    }
    if (kept == sections) return;
    WriteGuestStateSections(shared.guestStateFile, kept);
    TraceComputeHost("compute system '" + shared.id +
                     "': the firmware variables and TPM state an ended run left are kept in its guest state file");
}

}  // namespace platform::host
