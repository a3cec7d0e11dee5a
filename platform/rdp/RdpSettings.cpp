/*
 * Holds the control's named settings with their kinds, defaults and limits, and a record of every
 * write attempted through Put. The table in Definitions drives it all: the SettingStore
 * constructor copies the defaults from it, and Put checks surface, kind and range against it.
 * Before those checks, Put and Get ask a process-wide table of armed failures, filled by
 * FailSetting and FailSettingRead, whether this call is to fail. Bool, Long, Unsigned, Text,
 * Current and Assign bypass that table and the record.
 */
#include "rdp/RdpSettings.h"

#include <functional>
#include <mutex>

namespace platform::rdp {

namespace {

using Check = bool (*)(const SettingValue&);

// The variant alternative held by initial fixes the setting's kind for good: Put and Assign both
// refuse a value of another alternative, which is what lets the typed readers use std::get.
struct Definition {
    const wchar_t* name;
    Surface surface;
    SettingValue initial;
    Check accepts;  // null: any value of the initial value's kind
};

template <std::int32_t Low, std::int32_t High>
bool LongIn(const SettingValue& value) {
    // std::get throws on another kind, so Put compares the kinds before it calls a check. Both
    // bounds are included: LongIn<0, 65535> accepts 0 and 65535 and refuses 65536.
    auto number = std::get<std::int32_t>(value);
    return number >= Low && number <= High;
}

template <std::uint32_t Low, std::uint32_t High>
bool UnsignedIn(const SettingValue& value) {
    auto number = std::get<std::uint32_t>(value);
    return number >= Low && number <= High;
}

// Hotkeys are virtual-key codes; 0 and 255 name no key.
constexpr auto Hotkey = &LongIn<1, 254>;
constexpr auto NotNegative = &LongIn<0, 0x7FFFFFFF>;
// A remote desktop is between 200 and 8192 pixels on each side; 0 leaves it to the control.
bool DesktopSide(const SettingValue& value) {
    auto number = std::get<std::int32_t>(value);
    return number == 0 || (number >= 200 && number <= 8192);
}
// Only these three steps are valid, unlike DesktopScaleFactor, which takes the whole range: 150 is
// accepted there and refused here.
bool DeviceScale(const SettingValue& value) {
    auto number = std::get<std::uint32_t>(value);
    return number == 100 || number == 140 || number == 180;
}

// VK_CANCEL, VK_HOME, VK_INSERT, VK_PRIOR, VK_NEXT, VK_DELETE, VK_END, VK_LEFT, VK_RIGHT.
const std::vector<Definition>& Definitions() {
    // Built once and never changed, so the pointers Find returns stay valid. The explicit integer
    // types matter, as they choose the kind: a caller must write AuthenticationLevel as unsigned
    // but RDPPort as signed.
    static const std::vector<Definition> definitions = {
        {L"Server", Surface::Client, std::wstring(), nullptr},
        {L"DesktopWidth", Surface::Client, std::int32_t{0}, &DesktopSide},
        {L"DesktopHeight", Surface::Client, std::int32_t{0}, &DesktopSide},
        {L"FullScreen", Surface::Client, false, nullptr},

        {L"KeyboardHookMode", Surface::Secured, std::int32_t{2}, &LongIn<0, 2>},
        {L"AudioRedirectionMode", Surface::Secured, std::int32_t{0}, &LongIn<0, 2>},
        {L"PCB", Surface::Secured, std::wstring(), nullptr},

        {L"EnableAutoReconnect", Surface::Advanced, true, nullptr},
        {L"RelativeMouseMode", Surface::Advanced, false, nullptr},
        {L"AuthenticationServiceClass", Surface::Advanced, std::wstring(), nullptr},
        {L"AuthenticationLevel", Surface::Advanced, std::uint32_t{2}, &UnsignedIn<0, 2>},
        {L"ContainerHandledFullScreen", Surface::Advanced, std::int32_t{0}, nullptr},
        {L"PerformanceFlags", Surface::Advanced, std::int32_t{0}, nullptr},
        {L"GrabFocusOnConnect", Surface::Advanced, true, nullptr},
        {L"RDPPort", Surface::Advanced, std::int32_t{3389}, &LongIn<0, 65535>},
        {L"minInputSendInterval", Surface::Advanced, std::int32_t{100}, NotNegative},
        {L"HotKeyFullScreen", Surface::Advanced, std::int32_t{0x03}, Hotkey},
        {L"HotKeyCtrlEsc", Surface::Advanced, std::int32_t{0x24}, Hotkey},
        {L"HotKeyAltEsc", Surface::Advanced, std::int32_t{0x2D}, Hotkey},
        {L"HotKeyAltTab", Surface::Advanced, std::int32_t{0x21}, Hotkey},
        {L"HotKeyAltShiftTab", Surface::Advanced, std::int32_t{0x22}, Hotkey},
        {L"HotKeyAltSpace", Surface::Advanced, std::int32_t{0x2E}, Hotkey},
        {L"HotKeyCtrlAltDel", Surface::Advanced, std::int32_t{0x23}, Hotkey},
        {L"HotKeyFocusReleaseLeft", Surface::Advanced, std::int32_t{0x25}, Hotkey},
        {L"HotKeyFocusReleaseRight", Surface::Advanced, std::int32_t{0x27}, Hotkey},
        {L"AudioCaptureRedirectionMode", Surface::Advanced, false, nullptr},
        {L"RedirectDrives", Surface::Advanced, false, nullptr},
        {L"RedirectPrinters", Surface::Advanced, false, nullptr},
        {L"RedirectPorts", Surface::Advanced, false, nullptr},
        {L"RedirectSmartCards", Surface::Advanced, false, nullptr},
        {L"RedirectClipboard", Surface::Advanced, true, nullptr},
        {L"RedirectDevices", Surface::Advanced, false, nullptr},
        {L"RedirectPOSDevices", Surface::Advanced, false, nullptr},

        {L"ConnectionBarText", Surface::NonScriptable, std::wstring(), nullptr},
        {L"EnableCredSspSupport", Surface::NonScriptable, false, nullptr},
        {L"NegotiateSecurityLayer", Surface::NonScriptable, true, nullptr},
        {L"RedirectDynamicDrives", Surface::NonScriptable, false, nullptr},
        {L"RedirectDynamicDevices", Surface::NonScriptable, false, nullptr},

        {L"ZoomLevel", Surface::Extended, std::uint32_t{100}, &UnsignedIn<100, 500>},
        {L"DesktopScaleFactor", Surface::Extended, std::uint32_t{100}, &UnsignedIn<100, 500>},
        {L"DeviceScaleFactor", Surface::Extended, std::uint32_t{100}, &DeviceScale},
        {L"DisableCredentialsDelegation", Surface::Extended, false, nullptr},
        {L"AllowAxToContainerEvents", Surface::Extended, false, nullptr},
        {L"EnableHardwareMode", Surface::Extended, false, nullptr},
        {L"EnableFrameBufferRedirection", Surface::Extended, false, nullptr},
        {L"AllowRelativeMouseMode", Surface::Extended, false, nullptr},
    };
    return definitions;
}

// The comparison is exact, case included: "rdpport" finds nothing. Null means that no such setting
// exists.
const Definition* Find(std::wstring_view name) {
    for (const auto& definition : Definitions())
        if (name == definition.name) return &definition;
    return nullptr;
}

struct Failure {
    HRESULT code;
    int count;  // -1: until cleared
};

// Writes and reads are armed separately, so a setting can fail to be written and still be read.
// The transparent std::less<> lets find take a string view without building a string.
struct Failures {
    std::mutex mutex;
    std::map<std::wstring, Failure, std::less<>> writes, reads;
};

Failures& TheFailures() {
    // Never destroyed: threads still running while the process exits use it.
    static Failures& failures = *new Failures;
    return failures;
}

// The caller must hold the mutex. A count of 0 disarms the name, and arming a name again replaces
// its earlier code and count. The name is not checked against Definitions.
void Arm(std::map<std::wstring, Failure, std::less<>>& table, std::wstring_view name, HRESULT code, int count) {
    if (count == 0) {
        table.erase(std::wstring(name));
        return;
    }
    table[std::wstring(name)] = {code, count};
}

}  // namespace

const wchar_t* SurfaceName(Surface surface) {
    switch (surface) {
    case Surface::Client: return L"Client";
    case Surface::Secured: return L"Secured";
    case Surface::Advanced: return L"Advanced";
    case Surface::NonScriptable: return L"NonScriptable";
    case Surface::Extended: return L"Extended";
    case Surface::Drive: return L"Drive";
    case Surface::Device: return L"Device";
    }
    return L"";
}

// With a count of 2 and a failing code, the next two writes of the name fail and the third is
// judged normally.
void FailSetting(std::wstring_view name, HRESULT code, int count) {
    auto& failures = TheFailures();
    std::lock_guard lock(failures.mutex);
    Arm(failures.writes, name, code, count);
}

void FailSettingRead(std::wstring_view name, HRESULT code, int count) {
    auto& failures = TheFailures();
    std::lock_guard lock(failures.mutex);
    Arm(failures.reads, name, code, count);
}

void ClearSettingFailures() {
    auto& failures = TheFailures();
    std::lock_guard lock(failures.mutex);
    failures.writes.clear();
    failures.reads.clear();
}

// Uses up one armed failure, or returns S_OK if there is none. From a count of 2, the first call
// leaves 1, the second reaches 0 and removes the entry, and the third gets S_OK. A count of -1 is
// never decremented and lasts until it is cleared, disarmed or replaced.
HRESULT TakeSettingFailure(std::wstring_view name, bool read) {
    auto& failures = TheFailures();
    std::lock_guard lock(failures.mutex);
    auto& table = read ? failures.reads : failures.writes;
    auto found = table.find(name);
    if (found == table.end()) return S_OK;
    // Copied out first, because the erase below invalidates found.
    HRESULT code = found->second.code;
    if (found->second.count > 0 && --found->second.count == 0) table.erase(found);
    return code;
}

SettingStore::SettingStore() {
    // Names must be unique in the table: emplace keeps the first entry of a name, and Find returns
    // the first as well.
    for (const auto& definition : Definitions()) values_.emplace(definition.name, definition.initial);
}

HRESULT SettingStore::Put(Surface surface, std::wstring_view name, SettingValue value) {
    // An armed failure is used up before the name and value are looked at, so even an invalid
    // write consumes one. Whatever the result, the attempt is recorded. Writing 70000 to RDPPort
    // returns E_INVALIDARG and leaves the stored value alone, yet the record holds 70000 with that
    // result.
    HRESULT result = TakeSettingFailure(name, false);
    const Definition* definition = Find(name);
    if (SUCCEEDED(result)) {
        if (!definition || definition->surface != surface || value.index() != definition->initial.index() ||
            (definition->accepts && !definition->accepts(value)))
            result = E_INVALIDARG;
    }
    // The lookup cannot miss, since the constructor stored each defined name. The value is copied
    // here because Record takes it over afterwards.
    if (SUCCEEDED(result)) values_.find(name)->second = value;
    Record(surface, name, std::move(value), result);
    return result;
}

HRESULT SettingStore::Get(Surface surface, std::wstring_view name, SettingValue& value) const {
    // On failure the caller's value stays untouched. Reads are not recorded, unlike writes.
    if (HRESULT failure = TakeSettingFailure(name, true); FAILED(failure)) return failure;
    const Definition* definition = Find(name);
    if (!definition || definition->surface != surface) return E_INVALIDARG;
    value = values_.find(name)->second;
    return S_OK;
}

// This reader and the three below are for names fixed in code. The name must be in the table and
// of the matching kind: a missing name is not checked for, and another kind makes std::get throw.
bool SettingStore::Bool(std::wstring_view name) const { return std::get<bool>(values_.find(name)->second); }
std::int32_t SettingStore::Long(std::wstring_view name) const {
    return std::get<std::int32_t>(values_.find(name)->second);
}
std::uint32_t SettingStore::Unsigned(std::wstring_view name) const {
    return std::get<std::uint32_t>(values_.find(name)->second);
}
std::wstring SettingStore::Text(std::wstring_view name) const {
    return std::get<std::wstring>(values_.find(name)->second);
}

// Sets a value without checking surface or range. An unknown name or a value of another kind is
// silently ignored, so a setting never changes its kind.
void SettingStore::Assign(std::wstring_view name, SettingValue value) {
    auto found = values_.find(name);
    if (found != values_.end() && found->second.index() == value.index()) found->second = std::move(value);
}

// Neither meets nor uses up an armed read failure, so put_Property can look up a setting's kind
// without disturbing one.
std::optional<SettingValue> SettingStore::Current(std::wstring_view name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// Entries are kept in the order of the calls, with the value as it was offered, not as it is
// stored.
void SettingStore::Record(Surface surface, std::wstring_view name, SettingValue value, HRESULT result) {
    applied_.push_back({SurfaceName(surface), std::wstring(name), std::move(value), result});
}

}  // namespace platform::rdp
