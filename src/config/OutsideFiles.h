#pragma once
// The files a configuration names that are not simply its own: outside its folder once links
// are resolved, or not owned by the user. The user is asked about them before anything opens
// them, as a configuration may come from anyone.
#include <string>
#include <vector>

#include "config/VmConfig.h"

struct OutsideFile {
    std::wstring Path;                // the file itself, links resolved; the record of answers holds this
    std::wstring NamedPath;           // the full path the configuration names, when a link leads elsewhere
    bool Writable = false;            // the guest may write it
    bool ToBeCreated = false;         // a state file the start creates there
    bool NotOwned = false;            // inside the folder, but another user's
    std::wstring OtherConfiguration;  // a guest state file that records another configuration
};

// The configuration file's folder, links resolved; the lexical folder when it cannot be opened.
std::wstring ResolvedConfigurationFolder(const std::wstring& configurationPath);
// The configuration file as the record of answers knows it: its full path, links resolved.
std::wstring ConfigurationRecordKey(const std::wstring& configurationPath);

// Where the configuration's `item` leads: relative to its folder, links resolved; for a file not
// there yet, where it would be made. Empty for an empty item.
std::wstring ResolvedItemPath(const std::wstring& configurationPath, const std::string& item);

// The configuration's disks and images (in order), then its guest state, runtime state and
// saved state files, for those of them that are outside the folder of `configurationPath` or not
// the user's. Relative items resolve against that folder; empty items and missing disks are
// skipped (nothing opens them). Opens nothing for reading or writing.
std::vector<OutsideFile> FindOutsideFiles(const std::wstring& configurationPath, const VmConfig& configuration);
