#include <gmock/gmock.h>

#include <cstring>
#include <thread>

#include "source_fixture.hpp"

namespace mw::vcam_source {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::CameraSet;
using test::CameraSourceTest;
using namespace mw::win;
using Events = std::vector<MediaEventType>;

std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return p;
}

TEST_F(CameraSourceTest, StartQueuesSourceEventsEachTimeAndStartsTheStreamOnce) {
  CameraSet set = build();
  PROPVARIANT five_seconds{};
  five_seconds.vt = VT_I8;
  const std::int64_t start_at = 50'000'000;  // a plain integer here, a LARGE_INTEGER in the SDK
  std::memcpy(&five_seconds.hVal, &start_at, sizeof start_at);
  EXPECT_EQ(set.source->Start(nullptr, nullptr, &five_seconds), s_ok);
  EXPECT_EQ(set.source->Start(nullptr, &guid_null, nullptr), s_ok);
  EXPECT_EQ(drain(set.source.get()), (Events{MESourceStarted, MENewStream, MESourceStarted, MENewStream}));
  EXPECT_EQ(drain(set.stream.get()), (Events{MEStreamStarted}));

  EXPECT_EQ(set.source->Stop(), s_ok);
  EXPECT_EQ(set.source->Start(nullptr, nullptr, nullptr), s_ok);
  EXPECT_EQ(drain(set.source.get()), (Events{MESourceStopped, MESourceStarted, MENewStream}));
  EXPECT_THAT(drain(set.stream.get()), IsEmpty());
  MF_STREAM_STATE state{};
  set.stream->GetStreamState(&state);
  EXPECT_EQ(state, MF_STREAM_STATE_RUNNING);

  const GUID other_format = make_guid("00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(set.source->Start(nullptr, &other_format, nullptr), e_invalidarg);
  EXPECT_EQ(set.source->Pause(), mf_e_invalid_state_transition);
  EXPECT_THAT(drain(set.source.get()), IsEmpty());

  // The MENewStream value is the stream itself.
  set.source->Start(nullptr, nullptr, nullptr);
  ComPtr<IMFMediaEvent> started, new_stream;
  set.source->GetEvent(0, started.put());
  set.source->GetEvent(0, new_stream.put());
  PROPVARIANT v{};
  new_stream->GetValue(&v);
  ASSERT_EQ(v.vt, VT_UNKNOWN);
  ComPtr<IUnknown> a, b;
  v.punkVal->QueryInterface(iid_of<IUnknown>, a.put_void());
  set.stream->QueryInterface(iid_of<IUnknown>, b.put_void());
  EXPECT_EQ(a.get(), b.get());
  PropVariantClear(&v);

  EXPECT_THAT(log_lines(), Contains("Source::Start pd_null=true timefmt_null=false startpos_null=true"));
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, AfterShutdownOnlyTheDescriptiveCallsStillAnswer) {
  CameraSet set = build();
  EXPECT_EQ(set.source->Shutdown(), s_ok);
  EXPECT_EQ(set.source->Shutdown(), s_ok);
  auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Source::Shutdown"), 2);

  ComPtr<IMFMediaEvent> e;
  EXPECT_EQ(set.source->Start(nullptr, nullptr, nullptr), mf_e_shutdown);
  EXPECT_EQ(set.source->GetEvent(mf_event_flag_no_wait, e.put()), mf_e_shutdown);
  EXPECT_EQ(set.source->Stop(), mf_e_shutdown);  // the queue's own answer
  DWORD characteristics = 0;
  EXPECT_EQ(set.source->GetCharacteristics(&characteristics), s_ok);
  EXPECT_EQ(characteristics, MFMEDIASOURCE_IS_LIVE);
  ComPtr<IMFPresentationDescriptor> pd;
  EXPECT_EQ(set.source->CreatePresentationDescriptor(pd.put()), s_ok);
  ComPtr<IMFAttributes> attrs;
  EXPECT_EQ(set.source->GetStreamAttributes(0, attrs.put()), s_ok);

  EXPECT_EQ(set.stream->RequestSample(nullptr), mf_e_shutdown);
  EXPECT_EQ(set.stream->SetStreamState(MF_STREAM_STATE_RUNNING), mf_e_shutdown);
  EXPECT_EQ(set.stream->GetEvent(mf_event_flag_no_wait, e.put()), mf_e_shutdown);
  MF_STREAM_STATE state = MF_STREAM_STATE_RUNNING;
  EXPECT_EQ(set.stream->GetStreamState(&state), s_ok);
  EXPECT_EQ(state, MF_STREAM_STATE_STOPPED);
}

TEST_F(CameraSourceTest, PresentationDescriptorCopiesAreIndependent) {
  CameraSet set = build();
  ComPtr<IMFPresentationDescriptor> one, two, three;
  set.source->CreatePresentationDescriptor(one.put());
  set.source->CreatePresentationDescriptor(two.put());
  EXPECT_NE(one.get(), two.get());
  one->DeselectStream(0);
  set.source->CreatePresentationDescriptor(three.put());
  for (auto* pd : {two.get(), three.get()}) {
    BOOL selected = bool_false;
    ComPtr<IMFStreamDescriptor> sd;
    pd->GetStreamDescriptorByIndex(0, &selected, sd.put());
    EXPECT_TRUE(selected);
  }
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, SideInterfacesGiveFixedAnswers) {
  CameraSet set = build();
  ComPtr<IMFAttributes> attrs;
  EXPECT_EQ(set.source->GetStreamAttributes(1, attrs.put()), e_invalidarg);

  for (IMFMediaEventGenerator* gen : {static_cast<IMFMediaEventGenerator*>(set.source.get()),
                                      static_cast<IMFMediaEventGenerator*>(set.stream.get())}) {
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(gen->BeginGetEvent(nullptr, nullptr), e_pointer);
    EXPECT_EQ(gen->EndGetEvent(nullptr, e.put()), e_pointer);
  }

  ComPtr<IMFGetService> service;
  ASSERT_EQ(set.source.as(&service), s_ok);
  void* ppv = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(service->GetService(guid_null, iid_of<IUnknown>, &ppv), mf_e_unsupported_service);
  EXPECT_EQ(ppv, nullptr);

  for (IUnknown* object : {static_cast<IUnknown*>(set.source.get()), static_cast<IUnknown*>(set.stream.get())}) {
    ComPtr<IKsControl> ks;
    ASSERT_EQ(object->QueryInterface(iid_of<IKsControl>, ks.put_void()), s_ok);
    ULONG returned = 99;
    EXPECT_EQ(ks->KsProperty(nullptr, 0, nullptr, 0, &returned), hr(0x80070492));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(ks->KsMethod(nullptr, 0, nullptr, 0, nullptr), hr(0x80070492));
    EXPECT_EQ(ks->KsEvent(nullptr, 0, nullptr, 0, &returned), hr(0x80070492));
  }

  ComPtr<IMFSampleAllocatorControl> allocator;
  ASSERT_EQ(set.source.as(&allocator), s_ok);
  DWORD input = 0;
  auto usage = MFSampleAllocatorUsage_DoesNotAllocate;
  EXPECT_EQ(allocator->GetAllocatorUsage(3, &input, &usage), s_ok);
  EXPECT_EQ(input, 3u);
  EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesProvidedAllocator);
  EXPECT_EQ(allocator->GetAllocatorUsage(3, nullptr, nullptr), s_ok);

  // Attribute forwarding and its null checks.
  ComPtr<IMFAttributes> source_attrs;
  ASSERT_EQ(set.source.as(&source_attrs), s_ok);
  BOOL same = bool_true;
  EXPECT_EQ(source_attrs->Compare(nullptr, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), e_pointer);
  EXPECT_EQ(source_attrs->CopyAllItems(nullptr), e_pointer);
  EXPECT_EQ(source_attrs->SetUnknown(guid_null, nullptr), e_pointer);
  const GUID key = make_guid("12345678-0000-0000-0000-000000000000");
  EXPECT_EQ(source_attrs->SetBlob(key, nullptr, 5), s_ok);
  UINT32 size = 9;
  EXPECT_EQ(source_attrs->GetBlobSize(key, &size), s_ok);
  EXPECT_EQ(size, 0u);
  // A null buffer with a size is no room at all: the store's own too-small answer (the
  // stand-in's and Wine's stores word it differently), with the length needed.
  EXPECT_EQ(source_attrs->SetString(key, wide_literal("abc").c_str()), s_ok);
  ComPtr<IMFAttributes> plain;
  ASSERT_EQ(MFCreateAttributes(plain.put(), 1), s_ok);
  ASSERT_EQ(plain->SetString(key, wide_literal("abc").c_str()), s_ok);
  UINT32 plain_length = 0;
  const HRESULT too_small = plain->GetString(key, nullptr, 0, &plain_length);
  EXPECT_TRUE(failed(too_small));
  UINT32 length = 0;
  EXPECT_EQ(source_attrs->GetString(key, nullptr, 100, &length), too_small);
  EXPECT_EQ(length, 3u);
  set.source->Shutdown();
}

struct StateCase {
  MF_STREAM_STATE from;
  std::uint32_t to;
  HRESULT result;
  MF_STREAM_STATE after;
  Events events;
};

TEST_F(CameraSourceTest, StreamStateFollowsItsTable) {
  const StateCase cases[] = {
      {MF_STREAM_STATE_STOPPED, 0, s_ok, MF_STREAM_STATE_STOPPED, {}},
      {MF_STREAM_STATE_STOPPED, 1, mf_e_invalid_state_transition, MF_STREAM_STATE_STOPPED, {}},
      {MF_STREAM_STATE_STOPPED, 2, s_ok, MF_STREAM_STATE_RUNNING, {MEStreamStarted}},
      {MF_STREAM_STATE_PAUSED, 0, s_ok, MF_STREAM_STATE_STOPPED, {MEStreamStopped}},
      {MF_STREAM_STATE_PAUSED, 1, s_ok, MF_STREAM_STATE_PAUSED, {}},
      {MF_STREAM_STATE_PAUSED, 2, s_ok, MF_STREAM_STATE_RUNNING, {MEStreamStarted}},
      {MF_STREAM_STATE_RUNNING, 0, s_ok, MF_STREAM_STATE_STOPPED, {MEStreamStopped}},
      {MF_STREAM_STATE_RUNNING, 1, s_ok, MF_STREAM_STATE_PAUSED, {}},
      {MF_STREAM_STATE_RUNNING, 2, s_ok, MF_STREAM_STATE_RUNNING, {}},
      {MF_STREAM_STATE_RUNNING, 7, mf_e_invalid_state_transition, MF_STREAM_STATE_RUNNING, {}},
  };
  CameraSet set = build();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    // Reach `from` through allowed moves.
    set.stream->SetStreamState(MF_STREAM_STATE_STOPPED);
    if (c.from != MF_STREAM_STATE_STOPPED) set.stream->SetStreamState(MF_STREAM_STATE_RUNNING);
    if (c.from == MF_STREAM_STATE_PAUSED) set.stream->SetStreamState(MF_STREAM_STATE_PAUSED);
    drain(set.stream.get());

    EXPECT_EQ(set.stream->SetStreamState(static_cast<MF_STREAM_STATE>(c.to)), c.result);
    MF_STREAM_STATE state{};
    set.stream->GetStreamState(&state);
    EXPECT_EQ(state, c.after);
    EXPECT_EQ(drain(set.stream.get()), c.events);
  }
  EXPECT_EQ(log_lines().back(), "Stream::SetStreamState 7");
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, RequestsDeliverTheNewestFrameInAnyState) {
  auto ring = make_ring(8, 4, 30);
  CameraSet set = build();
  // Published sequence 0 still: no sample.
  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  EXPECT_FALSE(next_sample(set.stream.get()));
  EXPECT_EQ(log_lines().back(), "feed_once -> no frame in ring");

  auto first = picture(8, 4, 1);
  ASSERT_TRUE(vcam::write_ring_frame(ring, first));
  auto second = picture(8, 4, 2);
  ASSERT_TRUE(vcam::write_ring_frame(ring, second));
  // Stopped, with a token.
  ComPtr<IMFAttributes> token;
  MFCreateAttributes(token.put(), 0);
  EXPECT_EQ(set.stream->RequestSample(token.get()), s_ok);
  ComPtr<IMFSample> sample = next_sample(set.stream.get());
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample_bytes(sample.get()), second);
  LONGLONG duration = 0;
  sample->GetSampleDuration(&duration);
  EXPECT_EQ(duration, 333'333);
  ComPtr<IUnknown> carried;
  EXPECT_EQ(sample->GetUnknown(MFSampleExtension_Token, iid_of<IUnknown>, carried.put_void()), s_ok);
  EXPECT_EQ(log_lines().back(), "feed_once -> queued MEMediaSample frame_seq=2");

  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  sample = next_sample(set.stream.get());
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->GetUnknown(MFSampleExtension_Token, iid_of<IUnknown>, carried.put_void()),
            mf_e_attributenotfound);
  UINT32 count = 5;
  sample->GetCount(&count);
  EXPECT_EQ(count, 0u);
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, ALargerFrameIsScaledDownWhenItFitsTheMapping) {
  { auto big = make_ring(1920, 1080, 30); }
  auto ring = make_ring(1280, 720, 30);  // the file keeps its 1920x1080 length
  CameraSet set = build();
  ring = make_ring(1920, 1080, 30);
  auto frame = picture(1920, 1080, 3);
  ASSERT_TRUE(vcam::write_ring_frame(ring, frame));
  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  ComPtr<IMFSample> sample = next_sample(set.stream.get());
  ASSERT_TRUE(sample);
  auto bytes = sample_bytes(sample.get());
  EXPECT_EQ(bytes.size(), 3'686'400u);
  EXPECT_EQ(bytes, vcam::scale_bgra(frame, 1920, 1080, 1280, 720));
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, AFrameBeyondTheMappedLengthIsNoFrame) {
  auto ring = make_ring(8, 4, 30);
  CameraSet set = build();
  ring = make_ring(64, 32, 30);  // grows the file after the stream mapped it
  ASSERT_TRUE(vcam::write_ring_frame(ring, picture(64, 32, 9)));
  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  EXPECT_FALSE(next_sample(set.stream.get()));
  EXPECT_EQ(log_lines().back(), "feed_once -> no frame in ring");
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, FramesOfAnotherSizeAreScaled) {
  // Negotiate 1280x720 from the defaults, then publish a smaller frame that fits the mapping.
  auto ring = make_ring(1280, 720, 30);
  CameraSet set = build();
  ring = make_ring(640, 360, 0);
  auto frame = picture(640, 360, 4);
  ASSERT_TRUE(vcam::write_ring_frame(ring, frame));
  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  ComPtr<IMFSample> sample = next_sample(set.stream.get());
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample_bytes(sample.get()), vcam::scale_bgra(frame, 640, 360, 1280, 720));
  EXPECT_EQ(sample_bytes(sample.get()).size(), 3'686'400u);
  LONGLONG duration = 0;
  sample->GetSampleDuration(&duration);
  EXPECT_EQ(duration, 10'000'000);  // fps 0 in the frame's header counts as 1
  EXPECT_THAT(log_lines(), Contains("feed_once -> resampling 640x360 onto the negotiated 1280x720"));
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, TheRingCreatedWhileRunningIsOpenedAtTheNextRequest) {
  CameraSet set = build();
  set.source->Start(nullptr, nullptr, nullptr);
  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  EXPECT_FALSE(next_sample(set.stream.get()));
  auto ring = make_ring(1280, 720, 30);
  ASSERT_TRUE(vcam::write_ring_frame(ring, picture(1280, 720, 5)));
  EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
  EXPECT_TRUE(next_sample(set.stream.get()));
  EXPECT_THAT(log_lines(), Contains("feed_once: ring open -> true path=" + ring_file().string()));
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, EveryObjectIsReleasedAfterShutdown) {
  {
    auto ring = make_ring(16, 8, 30);
    ASSERT_TRUE(vcam::write_ring_frame(ring, picture(16, 8, 7)));
    CameraSet set = build();
    ASSERT_EQ(set.source->Start(nullptr, nullptr, nullptr), s_ok);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(set.stream->RequestSample(nullptr), s_ok);
    ComPtr<IMFPresentationDescriptor> pd;
    set.source->CreatePresentationDescriptor(pd.put());
    ComPtr<IMarshal> marshal;
    set.source.as(&marshal);
    // Events left unread on both queues.
    EXPECT_GT(win::testing::live_com_objects(), live_at_start_);
    EXPECT_EQ(set.source->Shutdown(), s_ok);
  }
  EXPECT_EQ(win::testing::live_com_objects(), live_at_start_);
}

TEST_F(CameraSourceTest, ConcurrentRequestsEachGetASample) {
  auto ring = make_ring(64, 32, 30);
  ASSERT_TRUE(vcam::write_ring_frame(ring, picture(64, 32, 8)));
  CameraSet set = build();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) EXPECT_EQ(set.stream->RequestSample(nullptr), s_ok);
    });
  }
  for (auto& t : threads) t.join();
  int samples = 0;
  while (next_sample(set.stream.get())) ++samples;
  EXPECT_EQ(samples, 100);
  set.source->Shutdown();
}

}  // namespace
}  // namespace mw::vcam_source
