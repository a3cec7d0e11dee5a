#pragma once
// What this computer offers the QEMU engine: the programs and firmware (Debian packages), and
// the accelerator.
#include <string>

namespace platform::host {

// The path of a program on PATH; fails (HCS_E_HYPERV_NOT_INSTALLED) naming the Debian package
// that brings it when it is missing.
std::string RequireProgram(const std::string& program, const std::string& package);
// The same for a firmware file.
std::string RequireFile(const std::string& path, const std::string& package);

// "kvm" when /dev/kvm opens and the processor has hardware virtualization (vmx or svm), else
// "tcg"; KIVOTOS_HOST_ACCEL=kvm|tcg decides instead. Chosen once.
const std::string& Accelerator();

}  // namespace platform::host
