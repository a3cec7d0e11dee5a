#pragma once
// The control's settings: every property of its settings surfaces by name, with its default,
// the values it accepts, what was written to it, and the failures tests asked for.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rdp/ControlRecords.h"

namespace platform::rdp {

enum class Surface { Client, Secured, Advanced, NonScriptable, Extended, Drive, Device };
const wchar_t* SurfaceName(Surface surface);

// A failure a test asked for, taken by the write (or read) it is meant for; S_OK when none.
HRESULT TakeSettingFailure(std::wstring_view name, bool read);

class SettingStore {
public:
    SettingStore();

    // Writes a property of `surface`: an injected failure, a name the surface does not have
    // (E_INVALIDARG), a value of the wrong kind or outside the accepted range (E_INVALIDARG)
    // leave it as it was. Every write is recorded with its answer.
    HRESULT Put(Surface surface, std::wstring_view name, SettingValue value);
    // Reads a property of `surface`; an injected read failure answers instead.
    HRESULT Get(Surface surface, std::wstring_view name, SettingValue& value) const;

    // For the control's own use: the current value, no failures, no record.
    bool Bool(std::wstring_view name) const;
    std::int32_t Long(std::wstring_view name) const;
    std::uint32_t Unsigned(std::wstring_view name) const;
    std::wstring Text(std::wstring_view name) const;

    // The control changes a setting itself (the user left full screen): not a write.
    void Assign(std::wstring_view name, SettingValue value);
    std::optional<SettingValue> Current(std::wstring_view name) const;
    const std::vector<AppliedSetting>& Applied() const noexcept { return applied_; }
    // Writes that are not properties (drive and device switches) are recorded here too.
    void Record(Surface surface, std::wstring_view name, SettingValue value, HRESULT result);

private:
    std::map<std::wstring, SettingValue, std::less<>> values_;
    std::vector<AppliedSetting> applied_;
};

}  // namespace platform::rdp
