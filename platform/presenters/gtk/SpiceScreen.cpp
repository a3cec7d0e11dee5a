// Enhanced sessions' screens through the display module, loaded the first time one is shown.
#include "presenters/gtk/SpiceScreen.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "kernel/ProgramFiles.h"
#include "presenters/spice/SpiceDisplayModule.h"

namespace platform::presenters::gtk {

namespace {

// The unique_ptr calls this only for a handle that is not null, so a failed dlopen leads to no
// dlclose.
struct ModuleClose {
    void operator()(void* handle) const noexcept { ::dlclose(handle); }
};

// The module beside the program (or where an installation puts it), loaded once for the life of
// the process: GObject types it registers cannot be unloaded, so it stays mapped (RTLD_NODELETE)
// after the handle is closed.
class SpiceDisplayModule {
public:
    // The first call from any wrapper below loads the module; later calls reuse the result. A
    // failed load is kept as well, so it is reported once and not tried again until the process
    // restarts.
    static const SpiceDisplayModule& Loaded() {
        static const SpiceDisplayModule module;
        return module;
    }

    // After construction these six pointers are either all set or all null. Their types come from
    // the module's header, but the casts from dlsym are unchecked, so the module must be built
    // against the same declarations.
    decltype(&KivotosNewSpiceScreen) newScreen = nullptr;
    decltype(&KivotosSetSpiceKeyboard) setKeyboard = nullptr;
    decltype(&KivotosSetSpiceInput) setInput = nullptr;
    decltype(&KivotosSetSpiceSharedDrives) setSharedDrives = nullptr;
    decltype(&KivotosSendSpiceKeys) sendKeys = nullptr;
    decltype(&KivotosSpiceScreenPicture) picture = nullptr;

private:
    SpiceDisplayModule() {
        auto path = kernel::FindProgramFile(kernel::InstalledFiles::Modules, SpiceDisplayModuleFile);
        // RTLD_NOW makes unresolved functions fail here, where the failure can be reported,
        // instead of at a later call. RTLD_LOCAL keeps the module's symbols from resolving
        // references in libraries loaded afterwards.
        handle_.reset(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
        if (!handle_) {
            std::fprintf(stderr, "kivotos: enhanced sessions show no screen: %s\n", ::dlerror());
            return;
        }
        // The lookup is by plain string: renaming an exported function compiles without complaint
        // here and then fails at run time.
        newScreen = reinterpret_cast<decltype(newScreen)>(::dlsym(handle_.get(), "KivotosNewSpiceScreen"));
        setKeyboard = reinterpret_cast<decltype(setKeyboard)>(::dlsym(handle_.get(), "KivotosSetSpiceKeyboard"));
        setInput = reinterpret_cast<decltype(setInput)>(::dlsym(handle_.get(), "KivotosSetSpiceInput"));
        setSharedDrives = reinterpret_cast<decltype(setSharedDrives)>(
            ::dlsym(handle_.get(), "KivotosSetSpiceSharedDrives"));
        sendKeys = reinterpret_cast<decltype(sendKeys)>(::dlsym(handle_.get(), "KivotosSendSpiceKeys"));
        picture = reinterpret_cast<decltype(picture)>(::dlsym(handle_.get(), "KivotosSpiceScreenPicture"));
        if (!newScreen || !setKeyboard || !setInput || !setSharedDrives || !sendKeys || !picture) {
            std::fprintf(stderr, "kivotos: enhanced sessions show no screen: %s is not the display module\n",
                         path.c_str());
            // One missing function disables the rest, so a screen is never created that could not
            // then take its keyboard or input settings.
            newScreen = nullptr;
            setKeyboard = nullptr;
            setInput = nullptr;
            setSharedDrives = nullptr;
            sendKeys = nullptr;
            picture = nullptr;
        }
    }

    std::unique_ptr<void, ModuleClose> handle_;
};

}  // namespace

GtkWidget* NewSpiceScreen(const std::string& socket, const SpiceRedirection& redirection) {
    const auto& module = SpiceDisplayModule::Loaded();
    return module.newScreen ? module.newScreen(socket.c_str(), &redirection) : nullptr;
}

void SetSpiceKeyboard(GtkWidget* screen, const VncKeyboard& keyboard) {
    const auto& module = SpiceDisplayModule::Loaded();
    if (module.setKeyboard) module.setKeyboard(screen, &keyboard);
}

void SetSpiceInput(GtkWidget* screen, const SpiceInput& input) {
    const auto& module = SpiceDisplayModule::Loaded();
    if (module.setInput) module.setInput(screen, &input);
}

// The vector crosses by address as a C++ object, so both sides need the same SpiceSharedDrive
// layout and standard library.
void SetSpiceSharedDrives(GtkWidget* screen, const std::vector<SpiceSharedDrive>& drives) {
    const auto& module = SpiceDisplayModule::Loaded();
    if (module.setSharedDrives) module.setSharedDrives(screen, &drives);
}

void SendSpiceKeys(GtkWidget* screen, const std::vector<guint>& keys) {
    const auto& module = SpiceDisplayModule::Loaded();
    if (module.sendKeys) module.sendKeys(screen, keys.data(), static_cast<int>(keys.size()));
}

// Null can mean either that the module did not load or that no picture has been shown yet; the
// caller cannot tell which.
GdkPixbuf* SpiceScreenPicture(GtkWidget* screen) {
    const auto& module = SpiceDisplayModule::Loaded();
    return module.picture ? module.picture(screen) : nullptr;
}

}  // namespace platform::presenters::gtk
