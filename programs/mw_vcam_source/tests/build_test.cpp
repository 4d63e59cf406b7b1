#include <gmock/gmock.h>

#include <cstring>

#include "source_fixture.hpp"

namespace mw::vcam_source {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using test::CameraSet;
using test::CameraSourceTest;
using namespace mw::win;

ComPtr<IMFMediaType> current_type(IMFMediaSourceEx* source) {
  ComPtr<IMFPresentationDescriptor> pd;
  ComPtr<IMFStreamDescriptor> sd;
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> type;
  BOOL selected = bool_false;
  EXPECT_EQ(source->CreatePresentationDescriptor(pd.put()), s_ok);
  EXPECT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, sd.put()), s_ok);
  EXPECT_TRUE(selected);
  EXPECT_EQ(sd->GetMediaTypeHandler(handler.put()), s_ok);
  EXPECT_EQ(handler->GetCurrentMediaType(type.put()), s_ok);
  return type;
}

struct FormatCase {
  const char* name;
  std::optional<std::array<std::uint32_t, 3>> ring;  // width, height, fps written to the ring
  std::uint32_t width, height, fps;
  std::uint32_t bitrate;
};

class MediaTypeTest : public CameraSourceTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MediaTypeTest, TakesTheRingHeadersFormat) {
  const FormatCase& c = GetParam();
  std::optional<vcam::FrameRingWriter> ring;
  if (c.ring) ring = make_ring((*c.ring)[0], (*c.ring)[1], (*c.ring)[2]);
  CameraSet set = build();
  ComPtr<IMFMediaType> type = current_type(set.source.get());

  // All nine entries in the order they are set.
  std::vector<GUID> keys;
  UINT32 count = 0;
  type->GetCount(&count);
  for (UINT32 i = 0; i < count; ++i) {
    GUID key;
    type->GetItemByIndex(i, &key, nullptr);
    keys.push_back(key);
  }
  EXPECT_THAT(keys, ElementsAre(MF_MT_MAJOR_TYPE, MF_MT_SUBTYPE, MF_MT_FRAME_SIZE, MF_MT_FRAME_RATE,
                                MF_MT_DEFAULT_STRIDE, MF_MT_INTERLACE_MODE,
                                MF_MT_ALL_SAMPLES_INDEPENDENT, MF_MT_AVG_BITRATE,
                                MF_MT_PIXEL_ASPECT_RATIO));
  GUID g{};
  UINT64 u64 = 0;
  UINT32 u32 = 0;
  type->GetGUID(MF_MT_MAJOR_TYPE, &g);
  EXPECT_EQ(g, MFMediaType_Video);
  type->GetGUID(MF_MT_SUBTYPE, &g);
  EXPECT_EQ(g, MFVideoFormat_RGB32);
  type->GetUINT64(MF_MT_FRAME_SIZE, &u64);
  EXPECT_EQ(u64, (UINT64{c.width} << 32) | c.height);
  type->GetUINT64(MF_MT_FRAME_RATE, &u64);
  EXPECT_EQ(u64, (UINT64{c.fps} << 32) | 1);
  type->GetUINT32(MF_MT_DEFAULT_STRIDE, &u32);
  EXPECT_EQ(u32, c.width * 4);
  type->GetUINT32(MF_MT_INTERLACE_MODE, &u32);
  EXPECT_EQ(u32, 2u);
  type->GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &u32);
  EXPECT_EQ(u32, 1u);
  type->GetUINT32(MF_MT_AVG_BITRATE, &u32);
  EXPECT_EQ(u32, c.bitrate);
  type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &u64);
  EXPECT_EQ(u64, (UINT64{1} << 32) | 1);
  set.source->Shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MediaTypeTest,
    ::testing::Values(FormatCase{"NoRing", std::nullopt, 1280, 720, 30, 884'736'000},
                      FormatCase{"FullHd60", std::array<std::uint32_t, 3>{1920, 1080, 60}, 1920,
                                 1080, 60, 3'981'312'000},
                      FormatCase{"Uhd60Saturates", std::array<std::uint32_t, 3>{3840, 2160, 60},
                                 3840, 2160, 60, 4'294'967'295},
                      FormatCase{"ZeroFps", std::array<std::uint32_t, 3>{64, 32, 0}, 64, 32, 1,
                                 64 * 32 * 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraSourceTest, WithoutARingTheBuildWaitsThenKeepsTryingAtRequests) {
  set_build_timing({std::chrono::milliseconds(150), std::chrono::milliseconds(10)});
  auto t0 = std::chrono::steady_clock::now();
  CameraSet set = build();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));

  // The stream's ring slot is empty, so the first request tries to open the ring.
  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  auto lines = log_lines();
  EXPECT_THAT(lines, Contains("feed_once: ring open -> false path=" + ring_file().string()));
  EXPECT_EQ(lines.back(), "feed_once -> no frame in ring");
  EXPECT_TRUE(drain(set.stream.get()).empty());
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, AHeaderThatNeverPassesGivesTheDefaultsAndTheStreamKeepsItsReader) {
  // A well-formed 64x32 ring whose version is 2.
  std::filesystem::create_directories(ring_file().parent_path());
  std::vector<std::uint8_t> bytes(64 + 64 * 32 * 8);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  put32(0, vcam::kRingMagic);
  put32(4, 2);
  put32(8, 64);
  put32(12, 32);
  put32(16, 30);
  put32(20, 256);
  bytes[24] = 1;
  std::ofstream(ring_file(), std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), bytes.size());

  CameraSet set = build();
  UINT64 size = 0;
  current_type(set.source.get())->GetUINT64(MF_MT_FRAME_SIZE, &size);
  EXPECT_EQ(size, (UINT64{1280} << 32) | 720);
  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  // The reader from the wait is kept: no new open at the request.
  EXPECT_THAT(log_lines(), Not(Contains(HasSubstr("feed_once: ring open"))));
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, AttributeStoresHoldTheirEntries) {
  CameraSet set = build();

  // The source's store: the marker and the class id.
  ComPtr<IMFAttributes> attrs;
  ASSERT_EQ(set.source->GetSourceAttributes(attrs.put()), s_ok);
  ComPtr<IMFMediaSource> same;
  ASSERT_EQ(attrs.as(&same), s_ok);
  EXPECT_EQ(static_cast<IMFMediaSource*>(set.source.get()), same.get());
  GUID clsid{};
  EXPECT_EQ(attrs->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), s_ok);
  EXPECT_EQ(clsid, kSourceClassId);

  // The stream's store and its descriptor: the four device-stream entries.
  ComPtr<IMFAttributes> stream_attrs;
  ASSERT_EQ(set.source->GetStreamAttributes(0, stream_attrs.put()), s_ok);
  ComPtr<IMFStreamDescriptor> sd;
  ASSERT_EQ(set.stream->GetStreamDescriptor(sd.put()), s_ok);
  for (IMFAttributes* a : {stream_attrs.get(), static_cast<IMFAttributes*>(sd.get())}) {
    GUID category{};
    UINT32 id = 9, shared = 0, types = 0;
    EXPECT_EQ(a->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), s_ok);
    EXPECT_EQ(category, pinname_video_capture);
    EXPECT_EQ(a->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &id), s_ok);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(a->GetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, &shared), s_ok);
    EXPECT_EQ(shared, 1u);
    EXPECT_EQ(a->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &types), s_ok);
    EXPECT_EQ(types, 1u);
  }
  DWORD stream_id = 7;
  EXPECT_EQ(sd->GetStreamIdentifier(&stream_id), s_ok);
  EXPECT_EQ(stream_id, 0u);
  set.source->Shutdown();
}

// The filters inside each profile are checked where the stand-in can read them back.
TEST_F(CameraSourceTest, TheSourceStoreCarriesTheTwoSensorProfiles) {
  CameraSet set = build();
  ComPtr<IMFAttributes> attrs;
  ASSERT_EQ(set.source->GetSourceAttributes(attrs.put()), s_ok);
  ComPtr<IMFSensorProfileCollection> profiles;
  const HRESULT found = attrs->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION,
                                          iid_of<IMFSensorProfileCollection>, profiles.put_void());
  if (found == mf_e_attributenotfound) {
    ComPtr<IMFSensorProfileCollection> probe;
    if (MFCreateSensorProfileCollection(probe.put()) == hresult_from_win32(error_proc_not_found)) {
      set.source->Shutdown();
      GTEST_SKIP() << "this system has no sensor-profile functions (no mfsensorgroup.dll), so the "
                      "source is built without its profile collection";
    }
  }
  ASSERT_EQ(found, s_ok);
  ASSERT_EQ(profiles->GetProfileCount(), 2u);
  const GUID expected[] = {KSCAMERAPROFILE_Legacy, KSCAMERAPROFILE_HighFrameRate};
  for (DWORD i = 0; i < 2; ++i) {
    ComPtr<IMFSensorProfile> p;
    ASSERT_EQ(profiles->GetProfile(i, p.put()), s_ok);
    SENSORPROFILEID id{};
    p->GetProfileId(&id);
    EXPECT_EQ(id.Type, expected[i]);
    EXPECT_EQ(id.Index, 0u);
  }
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, TwoBuildsMakeIndependentSets) {
  auto ring = make_ring(8, 4, 30);
  CameraSet a = build();
  CameraSet b = build();
  EXPECT_NE(a.source.get(), b.source.get());
  EXPECT_NE(a.stream.get(), b.stream.get());
  EXPECT_NE(a.activate.get(), b.activate.get());
  a.source->Shutdown();
  EXPECT_EQ(b.source->Start(nullptr, nullptr, nullptr), s_ok);
  EXPECT_EQ(drain(b.source.get()), (std::vector<MediaEventType>{MESourceStarted, MENewStream}));
  b.source->Shutdown();
}

TEST(AverageBitrate, SaturatesAtTheLargestUint32) {
  EXPECT_EQ(average_bitrate(1280, 720, 30), 884'736'000u);
  EXPECT_EQ(average_bitrate(8192, 8192, 0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(average_bitrate(1, 1, 1), 32u);
}

}  // namespace
}  // namespace mw::vcam_source
