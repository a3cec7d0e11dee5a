// The control's class is known to CoCreateInstance in every program that links the platform:
// the build links this library whole, so that this registration is never left out.
#include <combaseapi.h>
#include <mstscax.h>

#include "rdp/RdpControl.h"

namespace {

const bool registered = [] {
    platform::com::RegisterClass(CLSID_MsRdpClient, [](REFIID iid, void** object) {
        return platform::rdp::RdpControl::CreateInstance(iid, object);
    });
    return true;
}();

}  // namespace
