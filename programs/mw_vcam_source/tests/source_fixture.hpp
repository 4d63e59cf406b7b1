// A private ProgramData per test (and, on the stand-in, a fresh simulated machine), a short
// format wait, the library's log read back line by line, and helpers to build a set through
// the exports. It uses only what both the stand-in and a real Media Foundation offer, so the
// tests built on it run on Linux and under Wine alike.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mw/vcam/frame_ring.hpp"
#include "mw/vcam_source/camera_source.hpp"
#include "mw/win/com.hpp"
#include "mw/win/mf.hpp"
#include "mw/win/process.hpp"
#include "mw/win/testing.hpp"
#include "ring_fixture.hpp"

namespace mw::vcam_source::test {

using namespace mw::win;

// The library reads MWVCAM_LOG once per process; every test of this binary shares one file.
// The path is never destroyed, so the exit handler that removes the file can still read it.
inline const std::filesystem::path& log_file() {
  static const std::filesystem::path* const path = [] {
    auto* p = new std::filesystem::path(
        std::filesystem::temp_directory_path() /
        ("mw-vcam-source-tests-" + std::to_string(win::get_current_process_id()) + ".log"));
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove(log_file(), ec);
    });
    return p;
  }();
  return *path;
}

// Whether the marshaller hands the object itself to other apartments of this process. The
// stand-in's marshaller answers that directly; the system's says so through its unmarshal
// class for an in-process destination.
inline bool marshals_free_threaded(IMarshal* marshal) {
#if MW_WIN_REAL_SDK
  // Spelled out: MinGW-w64's uuid library gives CLSID_InProcFreeMarshaler another value.
  constexpr CLSID in_process_free_marshaler = make_guid("0000033A-0000-0000-C000-000000000046");
  CLSID unmarshal_class{};
  return SUCCEEDED(marshal->GetUnmarshalClass(IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL,
                                              &unmarshal_class)) &&
         unmarshal_class == in_process_free_marshaler;
#else
  BOOL free_threaded = bool_false;
  return marshal->IsFreeThreaded(&free_threaded) == s_ok && free_threaded;
#endif
}

struct CameraSet {
  ComPtr<IMFActivate> activate;
  ComPtr<IMFMediaSourceEx> source;
  ComPtr<IMFMediaStream2> stream;
};

class CameraSourceTest : public vcam::test::RingFolderTest {
 protected:
  void SetUp() override {
    RingFolderTest::SetUp();
    // Set in every test's scope: whichever test logs first fixes the file for the process.
    win::testing::set_environment_override("MWVCAM_LOG", log_file().string());
    set_build_timing({std::chrono::milliseconds(60), std::chrono::milliseconds(10)});
    mark_log();
    live_at_start_ = win::testing::live_com_objects();
  }

  vcam::FrameRingWriter make_ring(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    auto ring = vcam::create_frame_ring(w, h, fps);
    EXPECT_TRUE(ring.has_value()) << ring.error();
    return std::move(*ring);
  }

  // Later log_lines() start here.
  void mark_log() {
    std::error_code ec;
    log_mark_ = std::filesystem::file_size(log_file(), ec);
    if (ec) log_mark_ = 0;
  }

  // Log lines written since the test began, without their "[pid N] " prefix.
  std::vector<std::string> log_lines() const {
    std::ifstream in(log_file(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(log_mark_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      auto end = line.find("] ");
      lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
  }

  CameraSet build() {
    CameraSet set;
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(kSourceClassId, iid_of<IClassFactory>, factory.put_void()), s_ok);
    EXPECT_EQ(factory->CreateInstance(nullptr, iid_of<IMFActivate>, set.activate.put_void()), s_ok);
    EXPECT_EQ(set.activate->ActivateObject(iid_of<IMFMediaSourceEx>, set.source.put_void()), s_ok);
    ComPtr<IMFAttributes> stream_attributes;
    EXPECT_EQ(set.source->GetStreamAttributes(0, stream_attributes.put()), s_ok);
    EXPECT_EQ(stream_attributes.as(&set.stream), s_ok);
    return set;
  }

  static std::vector<MediaEventType> drain(IMFMediaEventGenerator* gen) {
    std::vector<MediaEventType> types;
    for (;;) {
      ComPtr<IMFMediaEvent> e;
      if (failed(gen->GetEvent(mf_event_flag_no_wait, e.put()))) return types;
      MediaEventType t = MEUnknown;
      e->GetType(&t);
      types.push_back(t);
    }
  }

  // The next MEMediaSample's sample, skipping other events; null when none is queued.
  static ComPtr<IMFSample> next_sample(IMFMediaEventGenerator* gen) {
    for (;;) {
      ComPtr<IMFMediaEvent> e;
      if (failed(gen->GetEvent(mf_event_flag_no_wait, e.put()))) return {};
      MediaEventType t = MEUnknown;
      e->GetType(&t);
      if (t != MEMediaSample) continue;
      PROPVARIANT v{};
      e->GetValue(&v);
      ComPtr<IMFSample> sample;
      if (v.vt == VT_UNKNOWN && v.punkVal) v.punkVal->QueryInterface(iid_of<IMFSample>, sample.put_void());
      PropVariantClear(&v);
      return sample;
    }
  }

  static std::vector<std::uint8_t> sample_bytes(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    if (failed(sample->GetBufferByIndex(0, buffer.put()))) return {};
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    std::vector<std::uint8_t> out(data, data + length);
    buffer->Unlock();
    return out;
  }

  std::uintmax_t log_mark_ = 0;
  std::int64_t live_at_start_ = 0;
};

}  // namespace mw::vcam_source::test
