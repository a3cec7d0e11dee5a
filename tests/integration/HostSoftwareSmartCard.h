/*
 * Builds the card by running certutil step by step in the constructor: an empty database, a
 * self-signed authority, then three certificates signed by it. Each step runs only if those before
 * it succeeded, and Ready() reports the combined result, so check it before using
 * ProgramEnvironment(). The folder ties the parts together: it holds the database, the random
 * input and the log, and its path is what the program is given.
 */
#pragma once
// A smart card for a program under test: an NSS database with a certificate authority and the
// three certificates libcacard's software card is made of, and the settings that hand it to the
// enhanced session in place of this computer's readers.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <handleapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>

#include "platform/host/process/ChildProcess.h"

namespace integration {

// The folder is not removed on destruction, so it belongs to the caller and must last as long as
// the program that reads it.
class HostSoftwareSmartCard {
public:
    explicit HostSoftwareSmartCard(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        auto database = "sql:" + folder_.string();
        ready_ = CertUtil({"-N", "-d", database, "--empty-password"}) &&
                 CertUtil({"-S",     "-s",  "CN=Kivotos Test CA",
                           "-x",     "-t",  "TC,TC,TC",
                           "-n",     "ca",  "-d",
                           database, "-z",  Noise(),
                           "-k",     "rsa", "-g",
                           "2048",   "-v",  "120",
                           "-m",     "1"});
        // Serial numbers must differ within one issuer: the authority has 1, so the cards get i +
        // 2, that is 2, 3 and 4.
        for (int i = 0; ready_ && i < 3; ++i)
            ready_ = CertUtil({"-S",
                               "-c",
                               "ca",
                               "-s",
                               "CN=Kivotos Test Card " + std::to_string(i + 1),
                               "-n",
                               Certificates[i],
                               "-t",
                               ",,",
                               "-d",
                               database,
                               "-z",
                               Noise(),
                               "-k",
                               "rsa",
                               "-g",
                               "2048",
                               "-v",
                               "120",
                               "-m",
                               std::to_string(i + 2)});
    }

    // False when certutil (libnss3-tools) could not make the database.
    bool Ready() const { return ready_; }

    platform::host::EnvironmentChanges ProgramEnvironment() const {
        return {{"KIVOTOS_SMARTCARD_DB", folder_.string()},
                {"KIVOTOS_SMARTCARD_CERTIFICATES",
                 std::string(Certificates[0]) + "," + Certificates[1] + "," + Certificates[2]}};
    }

    // These nicknames name the certificates in the database and, joined by commas, tell the
    // program which to load.
    static constexpr const char* Certificates[3] = {"identity", "signing", "encryption"};

private:
    // certutil's key generation asks for random input in a file.
    std::string Noise() const {
        // One file is rewritten for each key, so no two keys are made from the same input.
        auto path = folder_ / "noise";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::random_device random;
        for (int i = 0; i < 512; ++i) {
            auto value = random();
            out.write(reinterpret_cast<const char*>(&value), sizeof value);
        }
        // The stream is closed on return, so the data is on disk before certutil starts.
        return path.string();
    }
    bool CertUtil(const std::vector<std::string>& arguments) const {
        HANDLE process = platform::host::StartChildProcess("/usr/bin/certutil", arguments, {},
                                                           (folder_ / "certutil.log").string());
        if (!process) return false;
        WaitForSingleObject(process, 60000);
        // Starts as a failure, so a code that is never filled in does not pass for success.
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code == 0;
    }

    std::filesystem::path folder_;
    bool ready_ = false;
};

}  // namespace integration
