// What only the stand-in can show: a pinned Media Foundation clock, failing calls and
// attribute setters, the MFStartup record, call counts and the filters inside a sensor
// profile. Everything else about the source runs on Linux and under Wine alike.
#include <gmock/gmock.h>

#include <algorithm>

#include "source_fixture.hpp"

namespace mw::vcam_source {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using test::CameraSet;
using namespace mw::win;

class ScriptedSourceTest : public test::CameraSourceTest {
 protected:
  // A fresh machine in place of the test's one, with the test's folder and log again.
  void fresh_machine() {
    win::testing::reset();
    win::testing::set_environment_override("ProgramData", program_data_.string());
    win::testing::set_environment_override("MWVCAM_LOG", test::log_file().string());
  }
};

TEST_F(ScriptedSourceTest, SampleTimesRiseAndRestartWithEachRun) {
  auto ring = make_ring(4, 2, 30);
  ASSERT_TRUE(vcam::write_ring_frame(ring, std::vector<std::uint8_t>(4 * 2 * 4, 0x40)));
  CameraSet set = build();
  set.stream->SetStreamState(MF_STREAM_STATE_RUNNING);
  auto time_of_next = [&] {
    EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
    auto s = next_sample(set.stream.get());
    LONGLONG t = -1;
    if (s) s->GetSampleTime(&t);
    return t;
  };
  win::testing::set_mf_system_time(1'000'000);
  EXPECT_EQ(time_of_next(), 1'000'000);
  EXPECT_EQ(time_of_next(), 1'333'333);  // same clock reading: previous + one duration
  EXPECT_EQ(time_of_next(), 1'666'666);
  win::testing::set_mf_system_time(5'000'000);
  EXPECT_EQ(time_of_next(), 5'000'000);
  // A new run starts from the clock again, even when it reads earlier.
  set.stream->SetStreamState(MF_STREAM_STATE_STOPPED);
  set.stream->SetStreamState(MF_STREAM_STATE_RUNNING);
  win::testing::set_mf_system_time(2'000'000);
  EXPECT_EQ(time_of_next(), 2'000'000);
  set.source->Shutdown();
}

TEST_F(ScriptedSourceTest, AFailedBuildStepReturnsItsResultAndLeavesNothing) {
  for (const char* call : {"MFCreateSensorProfile", "MFCreateEventQueue", "MFCreateMediaType",
                           "MFCreatePresentationDescriptor"}) {
    SCOPED_TRACE(call);
    fresh_machine();
    mark_log();
    win::testing::fail_call(call, 0x80004005, 1);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(kSourceClassId, iid_of<IClassFactory>, factory.put_void()), s_ok);
    void* ppv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, iid_of<IMFActivate>, &ppv), e_fail);
    EXPECT_EQ(ppv, nullptr);
    EXPECT_THAT(log_lines(), Not(Contains(HasSubstr("CreateInstance riid="))));
    factory.reset();
    EXPECT_EQ(win::testing::live_com_objects(), live_at_start_);
  }
}

TEST_F(ScriptedSourceTest, AFailingDeviceStreamSetterIsLoggedAndTheBuildGoesOn) {
  win::testing::fail_attribute_key(MF_DEVICESTREAM_FRAMESERVER_SHARED, e_outofmemory);
  CameraSet set = build();
  EXPECT_TRUE(set.source);
  auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "stream.attrs: stream attributes incomplete"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "stream.descriptor: stream attributes incomplete"), 1);
  // The setters after the failing one still ran.
  ComPtr<IMFAttributes> stream_attrs;
  set.source->GetStreamAttributes(0, stream_attrs.put());
  UINT32 types = 0;
  EXPECT_EQ(stream_attrs->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &types), s_ok);
  set.source->Shutdown();
}

TEST_F(ScriptedSourceTest, ARefusedAggregationMakesNothing) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(kSourceClassId, iid_of<IClassFactory>, factory.put_void()), s_ok);
  void* ppv = nullptr;
  EXPECT_EQ(factory->CreateInstance(factory.get(), iid_of<IMFActivate>, &ppv), class_e_noaggregation);
  EXPECT_EQ(win::testing::call_count("MFCreateAttributes"), 0u);
}

TEST_F(ScriptedSourceTest, ProfilesCarryTheirFiltersAndMediaFoundationStartsOnceLite) {
  CameraSet set = build();
  ComPtr<IMFAttributes> attrs;
  ASSERT_EQ(set.source->GetSourceAttributes(attrs.put()), s_ok);
  ComPtr<IMFSensorProfileCollection> profiles;
  ASSERT_EQ(attrs->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, iid_of<IMFSensorProfileCollection>,
                              profiles.put_void()),
            s_ok);
  ASSERT_EQ(profiles->GetProfileCount(), 2u);
  const char* expected[] = {"((RES==;FRT<=30,1;SUT==))", "((RES==;FRT>=60,1;SUT==))"};
  for (DWORD i = 0; i < 2; ++i) {
    ComPtr<IMFSensorProfile> p;
    ASSERT_EQ(profiles->GetProfile(i, p.put()), s_ok);
    EXPECT_THAT(win::testing::sensor_profile_filters(p.get()),
                ElementsAre(std::pair<UINT32, std::string>{0, expected[i]}));
  }
  EXPECT_EQ(win::testing::mf_startup_record().calls, 1u);  // once per process
  EXPECT_EQ(win::testing::mf_startup_record().version, mf_version);
  EXPECT_EQ(win::testing::mf_startup_record().flags, mfstartup_lite);
  set.source->Shutdown();
}

}  // namespace
}  // namespace mw::vcam_source
