// A private ProgramData and stand-in root per test, a short format wait, the library's log
// read back line by line, and helpers to build a set through the exports.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mw/vcam/frame_ring.hpp"
#include "mw/vcam_source/camera_source.hpp"
#include "mw/win/com.hpp"
#include "mw/win/mf.hpp"
#include "mw/win/testing.hpp"

namespace mw::vcam_source::test {

using namespace mw::win;

// The library reads MWVCAM_LOG once per process; every test of this binary shares one file.
inline const std::filesystem::path& log_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("mw-vcam-source-tests-" + std::to_string(::getpid()) + ".log");
    ::setenv("MWVCAM_LOG", p.c_str(), 1);
    std::atexit([] { std::filesystem::remove(log_file()); });
    return p;
  }();
  return path;
}

struct CameraSet {
  ComPtr<IMFActivate> activate;
  ComPtr<IMFMediaSourceEx> source;
  ComPtr<IMFMediaStream2> stream;
};

class CameraSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mw-vcam-source-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    set_env("ProgramData", (root_ / "ProgramData").string());
    set_env("MW_WIN_ROOT", (root_ / "stand-in").string());
    set_build_timing({std::chrono::milliseconds(60), std::chrono::milliseconds(10)});
    mark_log();
    live_at_start_ = win::testing::live_com_objects();
  }
  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
    std::filesystem::remove_all(root_);
  }

  void set_env(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::filesystem::path ring_file() const { return root_ / "ProgramData" / "Myrtlewave" / "vcam-ring.bin"; }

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
    std::ifstream in(log_file());
    in.seekg(static_cast<std::streamoff>(log_mark_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      auto end = line.find("] ");
      lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
  }

  CameraSet build() {
    log_file();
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
      PROPVARIANT v;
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

  std::filesystem::path root_;
  std::uintmax_t log_mark_ = 0;
  std::int64_t live_at_start_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  win::testing::SimulatedMachine machine_;
};

}  // namespace mw::vcam_source::test
