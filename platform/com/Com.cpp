/*
 * Implements the parts of COM that the program uses: creating objects by class id, the apartment
 * state of each thread, system strings and variants. RegisterClass puts a factory into a shared,
 * locked table, and CoCreateInstance looks it up there and calls it. The variant functions build
 * on the string functions and on reference counts, so that each variant owns what it holds unless
 * it is marked VT_BYREF.
 */
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>

#include <combaseapi.h>
#include <oaidl.h>

namespace {

struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, platform::com::ClassFactory> factories;
};

// Never destroyed: threads still running while the process exits may create objects.
ClassRegistry& Registry() {
    static auto* registry = new ClassRegistry;
    return *registry;
}

// The 16 raw bytes of the id, which gives the map an order to sort by. They may contain zeros,
// hence the explicit length.
std::string Key(REFCLSID id) { return std::string(reinterpret_cast<const char*>(&id), sizeof(GUID)); }

// One per thread. An empty mode means that the thread is not initialized.
struct Apartment {
    std::optional<DWORD> mode;
    int initializations = 0;
};
thread_local Apartment apartment;

}  // namespace

namespace platform::com {

void RegisterClass(REFCLSID classId, ClassFactory factory) {
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    // Registering an id again replaces its factory.
    registry.factories[Key(classId)] = std::move(factory);
}

}  // namespace platform::com

HRESULT CoInitializeEx(LPVOID, DWORD coInit) noexcept {
    // Only the apartment bit counts; other flags are ignored. A repeated call in the same mode
    // returns S_FALSE but is counted and needs its own CoUninitialize, whereas RPC_E_CHANGED_MODE
    // is not counted.
    DWORD mode = coInit & COINIT_APARTMENTTHREADED;
    if (apartment.mode && *apartment.mode != mode) return RPC_E_CHANGED_MODE;
    bool first = !apartment.mode;
    apartment.mode = mode;
    ++apartment.initializations;
    return first ? S_OK : S_FALSE;
}

void CoUninitialize() noexcept {
    // Surplus calls do nothing. When the count reaches 0 the mode is forgotten, and the thread may
    // choose another.
    if (apartment.initializations > 0 && --apartment.initializations == 0) apartment.mode.reset();
}

HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD, REFIID iid, LPVOID* object) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return static_cast<HRESULT>(0x80040110);  // CLASS_E_NOAGGREGATION
    platform::com::ClassFactory factory;
    {
        auto& registry = Registry();
        std::lock_guard lock(registry.mutex);
        auto found = registry.factories.find(Key(classId));
        if (found == registry.factories.end()) return REGDB_E_CLASSNOTREG;
        // Copied so that the factory runs after the lock is released: it may create or register
        // other classes itself, which would deadlock under the mutex.
        factory = found->second;
    }
    try {
        return factory(iid, object);
    } catch (...) {
        return E_FAIL;
    }
}

// A system string is preceded by its length in bytes and followed by a terminator.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept {
    // For length 3 this reserves the prefix and four characters, the last for the terminator, and
    // the prefix holds 3 * sizeof(OLECHAR).
    auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    *block = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
    // Callers get the address after the prefix, so a string must be freed with SysFreeString,
    // which steps back to the start of the block.
    auto* characters = reinterpret_cast<OLECHAR*>(block + 1);
    if (text)
        std::wmemcpy(characters, text, length);
    else
        std::wmemset(characters, L'\0', length);
    characters[length] = L'\0';
    return characters;
}

BSTR SysAllocString(const OLECHAR* text) noexcept {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) noexcept {
    if (text) std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
}

UINT SysStringLen(BSTR text) noexcept {
    // Read from the prefix, so zeros inside the text count too. A null string has length 0.
    return text ? *(reinterpret_cast<std::uint32_t*>(text) - 1) / sizeof(OLECHAR) : 0;
}

void VariantInit(VARIANT* variant) noexcept {
    std::memset(variant, 0, sizeof *variant);
    variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) noexcept {
    if (!variant) return E_INVALIDARG;
    // With VT_BYREF the variant only points at someone else's value, so nothing is released.
    if (!(variant->vt & VT_BYREF)) {
        switch (variant->vt) {
        case VT_BSTR: SysFreeString(variant->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            // Serves VT_DISPATCH as well: the pointers share the union, and IDispatch derives from
            // IUnknown.
            if (variant->punkVal) variant->punkVal->Release();
            break;
        default: break;
        }
    }
    // Left empty, so clearing it again releases nothing twice.
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) noexcept {
    if (!destination || !source) return E_INVALIDARG;
    // Without this, clearing the destination would destroy the source. The destination must be
    // initialized, since its old content is released.
    if (destination == source) return S_OK;
    VariantClear(destination);
    *destination = *source;
    if (!(source->vt & VT_BYREF)) {
        if (source->vt == VT_BSTR && source->bstrVal) {
            // Replaces the pointer just copied with a string of its own; taking the stored length
            // keeps embedded zeros.
            destination->bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (!destination->bstrVal) {
                // The destination still points at the source's string here; emptying it prevents a
                // second free.
                VariantInit(destination);
                return E_OUTOFMEMORY;
            }
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
            source->punkVal->AddRef();
        }
    }
    return S_OK;
}
