// Handing the named USB devices to the guest through spice-gtk, and saying which could not go.
#include "presenters/spice/SpiceUsbRedirection.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "presenters/gtk/GtkHandles.h"
#include "rdp/HostUsbDevices.h"

namespace platform::presenters::gtk {

namespace {

// Hands chosen USB devices to the guest, matching each device spice-gtk reports against the
// configured list and queueing the matches until a redirection port is free. Devices come from the
// manager's present list and its added signal, ports from channels that open; either event sets
// the queue moving. A connect request takes its port at once and gives it back if it fails, and
// unplugging a connected device frees its port too. Ten seconds after the start, whatever is still
// waiting or was never found is reported to stderr. Signal handlers use a bare pointer, pending
// requests a weak one.
struct DevicePlace {
    std::uint32_t Bus = 0, Address = 0;
};

// spice-gtk tells a device's bus and address through its description's positional fields.
DevicePlace PlaceOf(SpiceUsbDevice* device) {
    // Stays at bus 0, address 0 when there is no description. A text of "3 7" gives bus 3, address
    // 7.
    DevicePlace place;
    gchar* text = spice_usb_device_get_description(device, "%4$d %5$d");
    if (text) std::sscanf(text, "%u %u", &place.Bus, &place.Address);
    g_free(text);
    return place;
}

// Owns one boxed reference to a device and releases it once. It can be moved but not copied, so a
// device passes from the queue to its request and on to the connected list without being released
// on the way.
struct UsbDeviceRef {
    SpiceUsbDevice* device = nullptr;
    explicit UsbDeviceRef(SpiceUsbDevice* d)
        : device(static_cast<SpiceUsbDevice*>(g_boxed_copy(SPICE_TYPE_USB_DEVICE, d))) {}
    UsbDeviceRef(UsbDeviceRef&& other) noexcept : device(std::exchange(other.device, nullptr)) {}
    UsbDeviceRef(const UsbDeviceRef&) = delete;
    UsbDeviceRef& operator=(const UsbDeviceRef&) = delete;
    UsbDeviceRef& operator=(UsbDeviceRef&& other) noexcept {
        // Without this check, a move onto itself would release the device it is meant to keep.
        if (this != &other) {
            reset();
            device = std::exchange(other.device, nullptr);
        }
        return *this;
    }
    ~UsbDeviceRef() { reset(); }
    void reset() noexcept {
        // The pointer is cleared before the release, so a second reset() does nothing.
        if (auto* held = std::exchange(device, nullptr)) g_boxed_free(SPICE_TYPE_USB_DEVICE, held);
    }
};

struct PendingDevice {
    UsbDeviceRef device;
    std::string instanceId;
};

}  // namespace

// Must be owned by a shared_ptr, because connect requests reach it through weak_from_this(). It
// runs on main loop callbacks and takes no locks.
class SpiceUsbRedirection : public std::enable_shared_from_this<SpiceUsbRedirection> {
public:
    SpiceUsbRedirection(SpiceUsbDeviceManager* manager, const SpiceRedirection& redirection)
        : manager_(manager), devices_(redirection.usbDevices), dynamic_(redirection.dynamicUsbDevices) {}

    ~SpiceUsbRedirection() {
        if (graceTimer_) g_source_remove(graceTimer_);
        // Requests still under way are cancelled; their callbacks come later, find the weak
        // pointer expired and only free the request.
        g_cancellable_cancel(cancellable_.get());
        g_signal_handlers_disconnect_by_data(manager_.get(), this);
        for (const auto& channel : channels_) g_signal_handlers_disconnect_by_data(channel.get(), this);
    }

    void Start() {
        // Set before anything is enumerated, so that spice-gtk redirects no device on its own and
        // the choice stays with Consider().
        g_object_set(manager_.get(), "auto-connect", FALSE, nullptr);
        g_signal_connect(manager_.get(), "device-added", G_CALLBACK(DeviceAdded), this);
        graceTimer_ = g_timeout_add_seconds(10, Settled, this);
        g_signal_connect(manager_.get(), "device-removed", G_CALLBACK(DeviceRemoved), this);
        g_signal_connect(manager_.get(), "device-error", G_CALLBACK(DeviceError), this);
        // Devices plugged in before the handler was connected raise no signal for it, so they are
        // gone through here.
        GPtrArray* present = spice_usb_device_manager_get_devices(manager_.get());
        for (guint i = 0; present && i < present->len; ++i)
            Consider(static_cast<SpiceUsbDevice*>(g_ptr_array_index(present, i)));
        if (present) g_ptr_array_unref(present);
        // The emulated CD drive exists only when it is named: its device-added queues it.
        for (const auto& device : devices_) {
            if (device.SharedCdImage.empty()) continue;
            GError* error = nullptr;
            // The call takes a mutable char pointer, hence a copy of the path.
            std::string image = device.SharedCdImage;
            if (!spice_usb_device_manager_create_shared_cd_device(manager_.get(), image.data(), &error)) {
                Report(device.InstanceId, error ? error->message : "the image cannot be read");
                // Marked as seen although it failed, so that Settled() does not report it again as
                // not plugged in.
                seen_.insert(device.InstanceId);
                g_clear_error(&error);
            }
        }
    }

    void Watch(SpiceChannel* channel) {
        // The reference keeps the channel valid for the destructor's disconnect. Whether the list
        // is empty also decides which reason Settled() gives.
        channels_.emplace_back(GObjectRef<SpiceChannel>(static_cast<SpiceChannel*>(g_object_ref(channel))));
        g_signal_connect(channel, "channel-event", G_CALLBACK(ChannelEvent), this);
    }

private:
    void Consider(SpiceUsbDevice* device) {
        rdp::FoundUsbDevice found;
        // The emulated drive is told apart by a fixed id. A real device is looked up on the host
        // by bus and address, and its id stays empty when the host does not list it.
        if (spice_usb_device_manager_is_device_shared_cd(manager_.get(), device)) {
            found.InstanceId = rdp::SharedCdInstanceId;
        } else {
            auto place = PlaceOf(device);
            found.Bus = place.Bus;
            found.Address = place.Address;
            if (auto host = rdp::FindHostUsbDevice(rdp::HostUsbDevicesRoot, place.Bus, place.Address))
                found.InstanceId = host->InstanceId;
        }
        const auto* chosen = rdp::ChooseRedirectedUsbDevice(devices_, dynamic_, found);
        // A device that was not chosen stays with this computer, and nothing is said of it.
        if (!chosen) return;
        seen_.insert(chosen->InstanceId);
        pending_.push_back({UsbDeviceRef(device), chosen->InstanceId});
        Pump();
        // Before the grace time ends, ports may still open, so nothing is said yet. Pump() takes
        // from the front, so if anything is left, the device just queued is at the back. It keeps
        // waiting and goes to the next port that frees up.
        if (settled_ && freePorts_ == 0 && !pending_.empty())
            Report(pending_.back().instanceId, "the guest has no free USB port");
    }

    // One device to each redirection port that is open and free: spice-gtk takes a free one.
    void Pump() {
        while (freePorts_ > 0 && !pending_.empty()) {
            auto next = std::move(pending_.front());
            pending_.pop_front();
            // The port counts as taken from the moment of asking, not from success. With two free
            // ports and three devices waiting, two requests go out and the third device stays
            // queued.
            --freePorts_;
            // Read before the reference moves into the request, which leaves `next` empty; the
            // request then keeps the device alive until Connected() runs.
            SpiceUsbDevice* device = next.device.device;
            auto* request = new ConnectRequest{weak_from_this(), next.instanceId, std::move(next.device)};
            spice_usb_device_manager_connect_device_async(manager_.get(), device, cancellable_.get(), Connected,
                                                          request);
        }
    }

    struct ConnectRequest {
        std::weak_ptr<SpiceUsbRedirection> owner;
        std::string instanceId;
        UsbDeviceRef device;
    };

    static void Connected(GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the request again, so it and its device are released on each path unless the device
        // moves to connected_.
        std::unique_ptr<ConnectRequest> request(static_cast<ConnectRequest*>(data));
        GError* error = nullptr;
        gboolean done = spice_usb_device_manager_connect_device_finish(SPICE_USB_DEVICE_MANAGER(source), result,
                                                                       &error);
        auto owner = request->owner.lock();
        // On success the port stays taken and the device is kept, so that DeviceRemoved() can
        // recognise it.
        if (owner && done) {
            owner->connected_.push_back(std::move(request->device));
        } else if (owner && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            // The port goes back before Pump() so that the next device can have it. The failed
            // device is not queued again, which keeps one that always fails from being tried
            // without end.
            ++owner->freePorts_;
            owner->Report(request->instanceId, error ? error->message : "the guest did not take it");
            owner->Pump();
        }
        g_clear_error(&error);
    }

    static void DeviceAdded(SpiceUsbDeviceManager*, SpiceUsbDevice* device, gpointer data) {
        auto& self = *static_cast<SpiceUsbRedirection*>(data);
        self.Consider(device);
    }

    // An unplugged device frees its port, for the next one waiting (or for it, plugged in again).
    static void DeviceRemoved(SpiceUsbDeviceManager*, SpiceUsbDevice* device, gpointer data) {
        auto& self = *static_cast<SpiceUsbRedirection*>(data);
        // A device still waiting holds no port, so dropping it from the queue leaves the count
        // alone. Both searches compare pointers, which relies on the boxed copy being the same
        // device object with one more reference.
        std::erase_if(self.pending_, [&](const PendingDevice& waiting) { return waiting.device.device == device; });
        auto gone = std::find_if(self.connected_.begin(), self.connected_.end(),
                                 [&](const UsbDeviceRef& held) { return held.device == device; });
        if (gone == self.connected_.end()) return;
        self.connected_.erase(gone);
        ++self.freePorts_;
        self.Pump();
    }

    static void DeviceError(SpiceUsbDeviceManager*, SpiceUsbDevice* device, GError* error, gpointer data) {
        auto& self = *static_cast<SpiceUsbRedirection*>(data);
        // The signal brings only the device, so its default description stands in for the
        // configured id.
        gchar* name = spice_usb_device_get_description(device, nullptr);
        self.Report(name ? name : "?", error ? error->message : "it stopped");
        g_free(name);
    }

    static void ChannelEvent(SpiceChannel*, SpiceChannelEvent event, gpointer data) {
        auto& self = *static_cast<SpiceUsbRedirection*>(data);
        // Each opened channel adds one port, and a device queued earlier may take it right away.
        if (event != SPICE_CHANNEL_OPENED) return;
        ++self.freePorts_;
        self.Pump();
    }

    // The guest's ports open together, soon after the session: what is still waiting then has
    // no port left for it, and what was never found has gone since the collection listed it.
    static gboolean Settled(gpointer data) {
        auto& self = *static_cast<SpiceUsbRedirection*>(data);
        // The source ends with this call, so its id is cleared to keep the destructor from
        // removing it again.
        self.graceTimer_ = 0;
        // From now on Consider() itself reports a device that finds no port.
        self.settled_ = true;
        // The queue is only read here. Say one port opened for devices A, B and C: A went to it, B
        // is waiting and is told there is no free port, and C, never seen, is reported as not
        // plugged in.
        for (const auto& waiting : self.pending_)
            self.Report(waiting.instanceId, self.channels_.empty() ? "the guest has no USB redirection ports"
                                                                   : "the guest has no free USB port");
        for (const auto& device : self.devices_)
            if (!self.seen_.count(device.InstanceId)) self.Report(device.InstanceId, "it is not plugged in");
        return G_SOURCE_REMOVE;
    }

    void Report(const std::string& device, const std::string& why) {
        std::fprintf(stderr, "kivotos: the USB device %s is not redirected: %s\n", device.c_str(), why.c_str());
    }

    GObjectRef<SpiceUsbDeviceManager> manager_;
    std::vector<rdp::RedirectedUsbDevice> devices_;
    bool dynamic_ = false;
    std::vector<UsbDeviceRef> connected_;  // what the guest has now
    // Opened ports less those held by connected devices and by requests under way; Pump() never
    // takes it below zero.
    int freePorts_ = 0;
    guint graceTimer_ = 0;
    bool settled_ = false;
    std::set<std::string> seen_;  // the named devices spice-gtk has found
    // Served first come, first served.
    std::deque<PendingDevice> pending_;
    std::vector<GObjectRef<SpiceChannel>> channels_;
    // Shared by all connect requests, so one cancel reaches them all.
    GObjectRef<GCancellable> cancellable_{g_cancellable_new()};
};

std::shared_ptr<SpiceUsbRedirection> StartSpiceUsbRedirection(SpiceSession* session,
                                                              const SpiceRedirection& redirection) {
    // Dynamic devices alone do not start redirection: without a named device there is no object.
    if (redirection.usbDevices.empty()) return nullptr;
    GError* error = nullptr;
    SpiceUsbDeviceManager* manager = spice_usb_device_manager_get(session, &error);
    if (!manager) {
        // No manager means that none of the devices can go, so each is reported by its id with the
        // same reason.
        for (const auto& device : redirection.usbDevices)
            std::fprintf(stderr, "kivotos: the USB device %s is not redirected: %s\n", device.InstanceId.c_str(),
                         error ? error->message : "USB redirection is not available");
        g_clear_error(&error);
        return nullptr;
    }
    // The manager belongs to the session; this holds a reference of its own for as long as it
    // listens to it.
    g_object_ref(manager);
    // Start() is a separate step because it may send connect requests at once, and
    // weak_from_this() is empty until the shared_ptr exists.
    auto usb = std::make_shared<SpiceUsbRedirection>(manager, redirection);
    usb->Start();
    return usb;
}

void WatchUsbRedirectionChannel(const std::shared_ptr<SpiceUsbRedirection>& redirection, SpiceChannel* channel) {
    // Null, as returned when nothing is redirected, is accepted, so callers can pass on each
    // channel without checking.
    if (redirection) redirection->Watch(channel);
}

}  // namespace platform::presenters::gtk
