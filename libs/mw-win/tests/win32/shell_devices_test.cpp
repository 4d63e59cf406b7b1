#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mw/win/file_operation.hpp"
#include "mw/win/mf.hpp"
#include "mw/win/uia.hpp"
#include "mw/win/wave_in.hpp"
#include "mw/win/winrt.hpp"
#include "test_support.hpp"

namespace mw::win {
namespace {

// A delete as the agent tools ask it (to the bin) and as a plain delete: either way the file is
// gone from its folder and nothing was aborted.
TEST(ShellFileOperation, DeletesAFileToTheBinOrForGood) {
  for (const bool to_bin : {true, false}) {
    test::ScratchFolder scratch;
    const auto file = scratch.path() / L"doomed.txt";
    std::ofstream(file) << "bye";
    ShFileOpStruct op;
    op.w_func = fo_delete;
    op.p_from = test::u16(file.wstring());
    op.p_from.push_back(u'\0');
    op.f_flags = fof_silent | fof_noconfirmation | fof_noerrorui | (to_bin ? fof_allowundo : 0);
    EXPECT_EQ(sh_file_operation(op), 0) << to_bin;
    EXPECT_FALSE(op.f_any_operations_aborted) << to_bin;
    EXPECT_FALSE(std::filesystem::exists(file)) << to_bin;
  }
}

TEST(WaveIn, TheDeviceCountAndItsCapsAgree) {
  const UINT count = wave_in_get_num_devs();  // none at all is fine
  for (UINT i = 0; i < count; ++i) {
    WAVEINCAPSW caps{};
    EXPECT_EQ(wave_in_get_dev_caps_w(i, &caps, sizeof caps), mmsyserr_noerror) << i;
  }
  WAVEINCAPSW caps{};
  EXPECT_EQ(wave_in_get_dev_caps_w(count + 7, &caps, sizeof caps), mmsyserr_baddeviceid);
  EXPECT_EQ(wave_in_get_dev_caps_w(0, &caps, 12), mmsyserr_invalparam);
}

bool system_has(const wchar_t* dll, const char* entry) {
  const HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module && ::GetProcAddress(module, entry);
}

// Where the system lacks the virtual-camera API (Wine, Windows 10) the calls answer "not
// available" instead of keeping the program from loading.
TEST(VirtualCamera, WithoutTheSystemsApiBothCallsAnswerNotAvailable) {
  if (system_has(L"mfsensorgroup.dll", "MFCreateVirtualCamera")) GTEST_SKIP() << "this system has the API";
  BOOL supported = bool_true;
  EXPECT_EQ(MFIsVirtualCameraTypeSupported(MFVirtualCameraType_SoftwareCameraSource, &supported),
            hresult_from_win32(error_proc_not_found));
  IMFVirtualCamera* camera = reinterpret_cast<IMFVirtualCamera*>(&supported);
  EXPECT_EQ(MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                                  MFVirtualCameraAccess_CurrentUser, u"Cam", u"{00000000-0000-0000-0000-000000000000}",
                                  nullptr, 0, &camera),
            hresult_from_win32(error_proc_not_found));
  EXPECT_EQ(camera, nullptr);
}

// The interfaces this layer declares only as subsets are never reached on this side.
TEST(UnboundClasses, UiAutomationAndRuntimeClassesAreNotRegistered) {
  ComScope com;
  void* object = &com;
  // Qualified: the SDK's own CoCreateInstance is found beside it through the GUID arguments.
  EXPECT_EQ(win::CoCreateInstance(clsid_cuiautomation, nullptr, clsctx_inproc_server, iid_of<IUIAutomation>, &object),
            regdb_e_classnotreg);
  EXPECT_EQ(object, nullptr);

  HSTRING name = nullptr;
  const std::u16string_view text = u"Windows.UI.Notifications.Management.UserNotificationListener";
  ASSERT_EQ(WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &name), s_ok);
  UINT32 length = 0;
  const char16_t* units = WindowsGetStringRawBuffer(name, &length);
  EXPECT_EQ(std::u16string_view(units, length), text);
  object = &com;
  EXPECT_EQ(RoGetActivationFactory(name, iid_of<IInspectable>, &object), regdb_e_classnotreg);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(WindowsDeleteString(name), s_ok);
}

TEST(Bstr, ALengthPrefixedStringKeepsEmbeddedNuls) {
  const std::u16string_view text(u"a\0b", 3);
  const BSTR s = SysAllocStringLen(text.data(), 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string_view(s, 3), text);
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
}

}  // namespace
}  // namespace mw::win
