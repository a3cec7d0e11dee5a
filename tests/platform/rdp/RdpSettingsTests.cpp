/*
 * Writes and reads the display control's properties and collections over its COM interfaces
 * without opening a session. The control records writes in order, refused ones too, with the
 * interface, the name, the value tried and the result. The tests compare that record with the
 * current values, so they can tell a refused write from one that took effect. Failures can be set
 * up by setting name, and the host's drives and devices can be replaced; a control finds the
 * drives when it is created or asked to rescan.
 */
#include "RdpTestSupport.h"

using namespace rdptest;
using platform::rdp::AppliedSetting;
using platform::rdp::SettingValue;

namespace {

// Serves the boolean and the two 32-bit integer types. The signed and unsigned members share their
// storage, so a VT_UI4 of 150 stored through lVal reads as 150 from ulVal. Nothing is allocated,
// so no VariantClear is needed.
VARIANT Variant(VARTYPE type, LONG value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = type;
    // A VARIANT_BOOL is true as -1, so a plain 1 must not be stored as it is.
    if (type == VT_BOOL)
        variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    else
        variant.lVal = value;
    return variant;
}

// Named properties have an interface of their own. The value comes in by copy because put_Property
// wants a pointer to a VARIANT.
HRESULT PutNamed(IMsRdpClient* control, const wchar_t* name, VARIANT value) {
    winrt::com_ptr<IMsRdpExtendedSettings> settings;
    EXPECT_EQ(control->QueryInterface(__uuidof(IMsRdpExtendedSettings), settings.put_void()), S_OK);
    return settings->put_Property(Bstr(name), &value);
}

class DisplaySettings : public DisplayTest {
protected:
    // No host window is made, as properties work without one. The interfaces fetched here belong
    // to this control, so a test that replaces the control has to fetch those it uses again.
    DisplaySettings() {
        control = CreateControl();
        EXPECT_EQ(control->get_AdvancedSettings(advanced.put()), S_OK);
        EXPECT_EQ(control->get_SecuredSettings(secured.put()), S_OK);
        // as() throws when the interface is missing, whereas the two calls above only report a
        // failure.
        nonScriptable = control.as<IMsRdpClientNonScriptable>();
    }

    winrt::com_ptr<IMsRdpClientAdvancedSettings> advanced;
    winrt::com_ptr<IMsRdpClientSecuredSettings> secured;
    winrt::com_ptr<IMsRdpClientNonScriptable> nonScriptable;
};

TEST_F(DisplaySettings, TheControlHandsOutEveryObjectTheProgramAsksFor) {
    winrt::com_ptr<IMsRdpClientTransportSettings> transport;
    winrt::com_ptr<IMsRdpClientRemoteProgram> remoteProgram;
    winrt::com_ptr<IMsRdpClientShell> shell;
    EXPECT_EQ(control->get_TransportSettings(transport.put()), S_OK);
    EXPECT_EQ(control->get_RemoteProgram(remoteProgram.put()), S_OK);
    EXPECT_EQ(control->get_MsRdpClientShell(shell.put()), S_OK);
    EXPECT_TRUE(transport && remoteProgram && shell);
    // try_as gives null for a missing interface where as would throw, so a missing one counts as a
    // plain failed check.
    EXPECT_TRUE(control.try_as<IMsRdpClientSessionInfo>());
    EXPECT_TRUE(control.try_as<IMsRdpExtendedSettings>());
    EXPECT_TRUE(control.try_as<IDispatch>());

    winrt::com_ptr<IMsRdpDeviceCollection> devices;
    winrt::com_ptr<IMsRdpDriveCollection> drives;
    winrt::com_ptr<IMsRdpCameraRedirConfigCollection> cameras;
    winrt::com_ptr<IMsRdpClipboardRedirectionSettings> clipboard;
    EXPECT_EQ(nonScriptable->get_DeviceCollection(devices.put()), S_OK);
    EXPECT_EQ(nonScriptable->get_DriveCollection(drives.put()), S_OK);
    EXPECT_EQ(nonScriptable->get_CameraRedirConfigCollection(cameras.put()), S_OK);
    EXPECT_EQ(nonScriptable->get_ClipboardRedirectionSettings(clipboard.put()), S_OK);
    EXPECT_TRUE(devices && drives && cameras && clipboard);

    auto container = control.as<IConnectionPointContainer>();
    winrt::com_ptr<IConnectionPoint> events;
    ASSERT_EQ(container->FindConnectionPoint(DIID_IMsTscAxEvents, events.put()), S_OK);
    IID iid{};
    EXPECT_EQ(events->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == DIID_IMsTscAxEvents);
    winrt::com_ptr<IConnectionPoint> other;
    // The control itself has IDispatch, but it is no notification interface of the control, so
    // there is no connection point for it.
    EXPECT_EQ(container->FindConnectionPoint(__uuidof(IDispatch), other.put()), CONNECT_E_NOCONNECTION);

    // A subscriber must speak the notification interface; cookies end subscriptions once.
    auto plain = control.as<IConnectionPointContainer>();
    // Starts at 7 so that the zero expected below proves that the refused call cleared the cookie.
    DWORD refused = 7;
    // The control itself is offered as the subscriber. It is a valid object but has no
    // IMsTscAxEvents, so it is refused.
    EXPECT_EQ(events->Advise(plain.get(), &refused), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(refused, 0u);
    winrt::com_ptr<RecordingSink> subscriber;
    // attach takes over the reference that the new object starts with; assigning the pointer in
    // another way could add one too many.
    subscriber.attach(new RecordingSink());
    DWORD cookie = 0;
    // The cast settles which of the object's interfaces is handed over as its IUnknown.
    ASSERT_EQ(events->Advise(static_cast<IMsTscAxEvents*>(subscriber.get()), &cookie), S_OK);
    EXPECT_EQ(events->Unadvise(cookie), S_OK);
    EXPECT_EQ(events->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

// The writes go through four interfaces in mixed order, to show that they share a single record.
TEST_F(DisplaySettings, WritesAreRecordedInOrderWithTheirValues) {
    EXPECT_EQ(nonScriptable->put_ConnectionBarText(Bstr(L"Ubuntu - Kivotos")), S_OK);
    EXPECT_EQ(advanced->put_EnableAutoReconnect(VARIANT_FALSE), S_OK);
    EXPECT_EQ(advanced->put_AuthenticationLevel(0), S_OK);
    EXPECT_EQ(secured->put_KeyboardHookMode(1), S_OK);
    EXPECT_EQ(advanced->put_HotKeyAltTab(0x21), S_OK);
    EXPECT_EQ(PutNamed(control.get(), L"ZoomLevel", Variant(VT_UI4, 150)), S_OK);
    EXPECT_EQ(PutNamed(control.get(), L"EnableHardwareMode", Variant(VT_BOOL, 1)), S_OK);

    // The number types are spelled out because the record keeps them apart: the authentication
    // level is unsigned, the hook mode and the hot keys are signed.
    std::vector<AppliedSetting> expected = {
        {L"NonScriptable", L"ConnectionBarText", std::wstring(L"Ubuntu - Kivotos"), S_OK},
        {L"Advanced", L"EnableAutoReconnect", false, S_OK},
        {L"Advanced", L"AuthenticationLevel", std::uint32_t{0}, S_OK},
        {L"Secured", L"KeyboardHookMode", std::int32_t{1}, S_OK},
        {L"Advanced", L"HotKeyAltTab", std::int32_t{0x21}, S_OK},
        {L"Extended", L"ZoomLevel", std::uint32_t{150}, S_OK},
        {L"Extended", L"EnableHardwareMode", true, S_OK},
    };
    auto applied = platform::rdp::AppliedSettings(control.get());
    // Seven writes make seven entries. A different size stops the test before the indexing below.
    ASSERT_EQ(applied.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(applied[i].Surface, expected[i].Surface);
        EXPECT_EQ(applied[i].Name, expected[i].Name);
        EXPECT_EQ(applied[i].Value, expected[i].Value);
        EXPECT_EQ(applied[i].Result, S_OK);
    }

    // Read back through the interfaces: the values written, a named one in its own type.
    BSTR text = nullptr;
    EXPECT_EQ(nonScriptable->get_ConnectionBarText(&text), S_OK);
    EXPECT_STREQ(text, L"Ubuntu - Kivotos");
    SysFreeString(text);
    LONG mode = 0;
    EXPECT_EQ(secured->get_KeyboardHookMode(&mode), S_OK);
    EXPECT_EQ(mode, 1);
    VARIANT zoom;
    VariantInit(&zoom);
    EXPECT_EQ(control.as<IMsRdpExtendedSettings>()->get_Property(Bstr(L"ZoomLevel"), &zoom), S_OK);
    // The value comes back as the unsigned type it was written with, not turned into a signed one.
    EXPECT_EQ(zoom.vt, VT_UI4);
    EXPECT_EQ(zoom.ulVal, 150u);
}

// None of these properties has been written before, so the unchanged value in each row is the
// control's default, such as port 3389 or hook mode 2.
TEST_F(DisplaySettings, ValuesTheControlDoesNotTakeAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        // Held as a function so that the write happens inside the loop, under its case's trace.
        std::function<HRESULT()> write;
        const wchar_t* name;
        SettingValue unchanged;
    };
    // Most rows give a value outside what the property takes. The last two give a wrong type
    // instead: a boolean for a number, and a number for a switch, which is refused even though it
    // is 1.
    std::vector<Case> cases = {
        {"hook mode 3", [&] { return secured->put_KeyboardHookMode(3); }, L"KeyboardHookMode", std::int32_t{2}},
        {"audio mode -1", [&] { return secured->put_AudioRedirectionMode(-1); }, L"AudioRedirectionMode",
         std::int32_t{0}},
        {"port 70000", [&] { return advanced->put_RDPPort(70000); }, L"RDPPort", std::int32_t{3389}},
        {"authentication level 3", [&] { return advanced->put_AuthenticationLevel(3); }, L"AuthenticationLevel",
         std::uint32_t{2}},
        {"hotkey 0", [&] { return advanced->put_HotKeyCtrlAltDel(0); }, L"HotKeyCtrlAltDel", std::int32_t{0x23}},
        {"desktop 199 wide", [&] { return control->put_DesktopWidth(199); }, L"DesktopWidth", std::int32_t{0}},
        {"desktop 8193 high", [&] { return control->put_DesktopHeight(8193); }, L"DesktopHeight", std::int32_t{0}},
        {"zoom 50", [&] { return PutNamed(control.get(), L"ZoomLevel", Variant(VT_UI4, 50)); }, L"ZoomLevel",
         std::uint32_t{100}},
        {"device scale 125", [&] { return PutNamed(control.get(), L"DeviceScaleFactor", Variant(VT_UI4, 125)); },
         L"DeviceScaleFactor", std::uint32_t{100}},
        {"zoom as a boolean", [&] { return PutNamed(control.get(), L"ZoomLevel", Variant(VT_BOOL, 1)); }, L"ZoomLevel",
         std::uint32_t{100}},
        {"switch as a number", [&] { return PutNamed(control.get(), L"AllowRelativeMouseMode", Variant(VT_I4, 1)); },
         L"AllowRelativeMouseMode", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.write(), E_INVALIDARG);
        EXPECT_EQ(platform::rdp::CurrentSetting(control.get(), c.name), c.unchanged);
        // A refused write still gets its entry, as the latest one, with the error as its result.
        EXPECT_EQ(platform::rdp::AppliedSettings(control.get()).back().Result, E_INVALIDARG);
    }
    EXPECT_EQ(PutNamed(control.get(), L"NoSuchProperty", Variant(VT_BOOL, 1)), E_INVALIDARG);
    // Automation hands small numbers over as signed ones: they count for unsigned properties.
    EXPECT_EQ(PutNamed(control.get(), L"DesktopScaleFactor", Variant(VT_I4, 125)), S_OK);
    // The signed 125 is stored as an unsigned 125. The same number was refused above for
    // DeviceScaleFactor, so the two scales have different rules.
    EXPECT_EQ(platform::rdp::CurrentSetting(control.get(), L"DesktopScaleFactor"), SettingValue(std::uint32_t{125}));
}

TEST_F(DisplaySettings, AnySettingCanBeMadeToFailAndToFailBeingReadBack) {
    platform::rdp::FailSetting(L"HotKeyAltTab", E_INVALIDARG);
    // The last argument is how often the failure strikes, here once.
    platform::rdp::FailSetting(L"RedirectPrinters", E_ACCESSDENIED, 1);
    EXPECT_EQ(advanced->put_HotKeyAltTab(0x41), E_INVALIDARG);
    EXPECT_EQ(advanced->put_HotKeyAltTab(0x42), E_INVALIDARG) << "without a count it fails until cleared";
    LONG key = 0;
    // A failure set for writing leaves reading alone, so the default 0x21 can still be read.
    EXPECT_EQ(advanced->get_HotKeyAltTab(&key), S_OK);
    EXPECT_EQ(key, 0x21) << "a failed write leaves the value as it was";
    EXPECT_EQ(advanced->put_RedirectPrinters(VARIANT_TRUE), E_ACCESSDENIED);
    EXPECT_EQ(advanced->put_RedirectPrinters(VARIANT_TRUE), S_OK) << "a counted failure is used up";
    EXPECT_EQ(advanced->put_HotKeyAltEsc(0x41), S_OK) << "other settings are not touched";

    auto applied = platform::rdp::AppliedSettings(control.get());
    // Two writes of the Alt+Tab key, two of the printers and one of Alt+Esc make five. The read in
    // between adds nothing.
    ASSERT_EQ(applied.size(), 5u);
    // The entry holds the value that was tried, 0x41, although the setting kept 0x21.
    EXPECT_EQ(applied[0].Value, SettingValue(std::int32_t{0x41}));
    EXPECT_EQ(applied[0].Result, E_INVALIDARG);

    // Failures on reading are set up separately and can be counted in the same way.
    platform::rdp::FailSettingRead(L"HotKeyAltTab", E_UNEXPECTED, 1);
    EXPECT_EQ(advanced->get_HotKeyAltTab(&key), E_UNEXPECTED);
    EXPECT_EQ(advanced->get_HotKeyAltTab(&key), S_OK);

    // The failure set without a count is still in force until this call; the next write would
    // return E_INVALIDARG otherwise.
    platform::rdp::ClearSettingFailures();
    EXPECT_EQ(advanced->put_HotKeyAltTab(0x41), S_OK);

    // Named properties and drive switches fail by their names too.
    platform::rdp::FailSetting(L"DisableCredentialsDelegation", E_NOTIMPL);
    EXPECT_EQ(PutNamed(control.get(), L"DisableCredentialsDelegation", Variant(VT_BOOL, 1)), E_NOTIMPL);
}

TEST_F(DisplaySettings, DrivesAndDevicesOfTheHostCanBeSwitchedOnOneByOne) {
    // The first drive has a small letter and no label, to show that the letter is put in upper
    // case and a name is made up: "Local Disk (C:)".
    platform::rdp::SetHostDrives({{L'c', L""}, {L'D', L"Data (D:)"}});
    const std::vector<platform::rdp::HostDevice> host{
        {L"USB\\VID_046D&PID_C52B\\1-2", L"Logitech USB Receiver", L"USB Composite Device", 1, 4, {}},
        {L"USB\\VID_0781&PID_5581\\4C530001090714111362", L"SanDisk Ultra", L"USB Mass Storage Device", 2, 3, {}},
    };
    platform::rdp::SetHostDevices(host);
    control = CreateControl();  // a new control finds the host's drives as they are now
    // The interface from the constructor belongs to the control just replaced, so it has to be
    // fetched from the new one.
    nonScriptable = control.as<IMsRdpClientNonScriptable>();
    winrt::com_ptr<IMsRdpDriveCollection> drives;
    ASSERT_EQ(nonScriptable->get_DriveCollection(drives.put()), S_OK);
    ULONG count = 0;
    ASSERT_EQ(drives->get_DriveCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    std::vector<std::pair<ULONG, std::wstring>> seen;
    for (ULONG i = 0; i < count; ++i) {
        winrt::com_ptr<IMsRdpDrive> drive;
        ASSERT_EQ(drives->get_DriveByIndex(i, drive.put()), S_OK);
        // Starts outside the range of drive letters, so an index that was not filled in stands
        // out.
        ULONG letter = 99;
        BSTR name = nullptr;
        EXPECT_EQ(drive->get_DriveLetterIndex(&letter), S_OK);
        EXPECT_EQ(drive->get_Name(&name), S_OK);
        seen.emplace_back(letter, name);
        SysFreeString(name);
    }
    // Letters count from A as 0, which makes C 2 and D 3.
    EXPECT_EQ(seen, (std::vector<std::pair<ULONG, std::wstring>>{{2, L"Local Disk (C:)"}, {3, L"Data (D:)"}}));
    winrt::com_ptr<IMsRdpDrive> missing;
    // Two drives have the indexes 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(drives->get_DriveByIndex(2, missing.put()), E_INVALIDARG);

    winrt::com_ptr<IMsRdpDrive> d;
    ASSERT_EQ(drives->get_DriveByIndex(1, d.put()), S_OK);
    EXPECT_EQ(d->put_RedirectionState(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(platform::rdp::IsDriveRedirected(control.get(), L'D'));
    EXPECT_FALSE(platform::rdp::IsDriveRedirected(control.get(), L'C'));
    // A drive's switch fails under its letter and colon, the name it also has in the record.
    platform::rdp::FailSetting(L"C:", E_FAIL);
    winrt::com_ptr<IMsRdpDrive> c;
    ASSERT_EQ(drives->get_DriveByIndex(0, c.put()), S_OK);
    EXPECT_EQ(c->put_RedirectionState(VARIANT_TRUE), E_FAIL);
    EXPECT_FALSE(platform::rdp::IsDriveRedirected(control.get(), L'C'));

    winrt::com_ptr<IMsRdpDeviceCollection> devices;
    ASSERT_EQ(nonScriptable->get_DeviceCollection(devices.put()), S_OK);
    ASSERT_EQ(devices->get_DeviceCount(&count), S_OK);
    ASSERT_EQ(count, host.size());
    winrt::com_ptr<IMsRdpDevice> second;
    ASSERT_EQ(devices->get_DeviceByIndex(1, second.put()), S_OK);
    BSTR instance = nullptr;
    ASSERT_EQ(second->get_DeviceInstanceId(&instance), S_OK);
    EXPECT_EQ(std::wstring(instance), host[1].InstanceId);
    winrt::com_ptr<IMsRdpDevice> byId;
    // Finds the device by the id just read from it. Switching this object on is then seen under
    // the same id, so both ways lead to the same device. The string is freed only after this last
    // use.
    EXPECT_EQ(devices->get_DeviceById(instance, byId.put()), S_OK);
    SysFreeString(instance);
    EXPECT_EQ(byId->put_RedirectionState(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(platform::rdp::IsDeviceRedirected(control.get(), host[1].InstanceId));
    EXPECT_FALSE(platform::rdp::IsDeviceRedirected(control.get(), host[0].InstanceId));
    winrt::com_ptr<IMsRdpDevice> unknown;
    EXPECT_EQ(devices->get_DeviceById(Bstr(L"USB\\VID_0000&PID_0000\\0"), unknown.put()), E_INVALIDARG);

    auto applied = platform::rdp::AppliedSettings(control.get());
    // Drive D, the failed try on C and the device make three entries. The failed one sits at index
    // 1, so the device is at 2.
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(applied[0].Surface, L"Drive");
    EXPECT_EQ(applied[0].Name, L"D:");
    EXPECT_EQ(applied[2].Surface, L"Device");
    EXPECT_EQ(applied[2].Name, host[1].InstanceId);

    // A rescan keeps the switches of the drives still there.
    platform::rdp::SetHostDrives({{L'D', L""}});
    EXPECT_EQ(drives->RescanDrives(VARIANT_FALSE), S_OK);
    ASSERT_EQ(drives->get_DriveCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // D has moved from index 1 to index 0 with C gone, so the switch has to follow the letter and
    // not the position.
    EXPECT_TRUE(platform::rdp::IsDriveRedirected(control.get(), L'D'));
}

TEST_F(DisplaySettings, TheControlAnswersOnlyOnItsOwnThread) {
    // Both start as success, so the errors checked below must come from the calls on the other
    // thread. The join before reading them keeps the two threads from touching them at once.
    HRESULT put = S_OK, connect = S_OK;
    std::thread other([&] {
        put = advanced->put_HotKeyAltTab(0x41);
        connect = control->Connect();
    });
    other.join();
    EXPECT_EQ(put, RPC_E_WRONG_THREAD);
    EXPECT_EQ(connect, RPC_E_WRONG_THREAD);
    // A call from the wrong thread is turned away before anything is recorded, unlike a refused
    // value, which leaves an entry.
    EXPECT_TRUE(platform::rdp::AppliedSettings(control.get()).empty());
}

}  // namespace
