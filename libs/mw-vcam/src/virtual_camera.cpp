#include "mw/vcam/virtual_camera.hpp"

#include <fmt/format.h>

#include <atomic>

#include "mw/base/text.hpp"
#include "mw/vcam/camera_registration.hpp"
#include "mw/win/mf.hpp"

namespace mw::vcam {

namespace {

using namespace mw::win;

// Handed to the camera's Start: it only has to exist for the call, and touches nothing when
// Media Foundation calls it on a thread of its own.
class StartCallback final : public IMFAsyncCallback {
 public:
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAsyncCallback>) {
      AddRef();
      *ppv = static_cast<IMFAsyncCallback*>(this);
      return s_ok;
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetParameters(DWORD*, DWORD*) override { return s_ok; }
  HRESULT Invoke(IMFAsyncResult*) override { return s_ok; }

 private:
  ~StartCallback() = default;
  std::atomic<ULONG> refs_{1};
};

// Keeps the virtual camera alive; the publisher stops and shuts it down.
class MfVirtualCamera final : public VirtualCamera {
 public:
  explicit MfVirtualCamera(ComPtr<IMFVirtualCamera> camera) : camera_(std::move(camera)) {}
  void stop() override { (void)camera_->Stop(); }
  void shutdown() override { (void)camera_->Shutdown(); }

 private:
  ComPtr<IMFVirtualCamera> camera_;
};

void start_media_foundation() {
  // Failures are ignored, and neither is undone: later calls report their own errors.
  (void)MFStartup(mf_version, 0);
}

}  // namespace

std::string hresult_text(std::int32_t hr) {
  std::string_view message = "Unspecified error";
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x80004001: message = "Not implemented"; break;
    case 0x80004002: message = "No such interface supported"; break;
    case 0x80004003: message = "Invalid pointer"; break;
    case 0x80070005: message = "Access is denied."; break;
    case 0x8007007F: message = "The specified procedure could not be found."; break;
    case 0x8007000E: message = "Not enough memory resources are available to complete this operation."; break;
    case 0x80070057: message = "The parameter is incorrect."; break;
    default: break;
  }
  return fmt::format("{} (0x{:08X})", message, static_cast<std::uint32_t>(hr));
}

bool virtual_camera_supported() {
  start_media_foundation();
  BOOL supported = bool_false;
  if (failed(MFIsVirtualCameraTypeSupported(MFVirtualCameraType_SoftwareCameraSource, &supported)))
    return false;
  return supported != bool_false;
}

std::expected<CreatedCamera, std::string> create_virtual_camera(std::string_view friendly_name) {
  start_media_foundation();
  BOOL supported = bool_false;
  if (HRESULT h = MFIsVirtualCameraTypeSupported(MFVirtualCameraType_SoftwareCameraSource, &supported); failed(h))
    return std::unexpected(fmt::format("MFIsVirtualCameraTypeSupported failed: {}", hresult_text(h)));
  if (!supported) return std::unexpected(std::string("software-camera type unsupported on this Windows build"));

  const std::u16string name = utf8_to_utf16_lossy(friendly_name);
  const std::u16string source_id = utf8_to_utf16_lossy(kCameraSourceClsid);
  IMFVirtualCamera* raw = nullptr;
  const HRESULT h = MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                                          MFVirtualCameraAccess_CurrentUser, name.c_str(), source_id.c_str(),
                                          nullptr, 0, &raw);
  if (failed(h) || !raw)
    return std::unexpected(fmt::format("MFCreateVirtualCamera failed: {}", hresult_text(failed(h) ? h : e_pointer)));
  auto camera = ComPtr<IMFVirtualCamera>::attach(raw);

  auto* callback = new StartCallback();
  const HRESULT started = camera->Start(callback);
  callback->Release();
  return CreatedCamera{std::make_shared<MfVirtualCamera>(std::move(camera)),
                       started == s_ok ? StartOutcome::Running : StartOutcome::StartFailed};
}

CameraPlatform system_camera_platform() {
  return CameraPlatform{[] { return register_camera_source(); },
                        [](std::string_view name) { return create_virtual_camera(name); }};
}

}  // namespace mw::vcam
