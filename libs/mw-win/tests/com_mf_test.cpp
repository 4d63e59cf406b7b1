#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mw/win/com.hpp"
#include "mw/win/mf.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

using ::testing::ElementsAre;

class ComMfTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = testing::live_com_objects(); }
  void TearDown() override {
    EXPECT_EQ(testing::live_com_objects(), live_) << "a COM object was leaked";
  }
  std::int64_t live_ = 0;
  testing::SimulatedMachine machine_;
};

TEST(Guid, TextRoundTripsAndRejectsMalformedForms) {
  constexpr GUID g = make_guid("{9d4b0d4d-1d2a-4b3e-9c0a-7f6e5d4c3b2a}");
  EXPECT_EQ(guid_text(g), "9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A");
  EXPECT_EQ(parse_guid("9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A"), g);
  EXPECT_EQ(parse_guid("{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}"), g);
  for (const char* bad : {"", "9D4B0D4D1D2A4B3E9C0A7F6E5D4C3B2A", "9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2",
                          "9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2G", "{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A"}) {
    EXPECT_FALSE(parse_guid(bad)) << bad;
  }
  EXPECT_EQ(hresult_from_win32(error_set_not_found), hr(0x80070492));
}

TEST_F(ComMfTest, AttributeStoreKeepsTypedValuesInInsertionOrder) {
  ComPtr<IMFAttributes> a;
  ASSERT_EQ(MFCreateAttributes(a.put(), 4), s_ok);
  const GUID k1 = make_guid("00000001-0000-0000-0000-000000000000");
  const GUID k2 = make_guid("00000002-0000-0000-0000-000000000000");
  const GUID k3 = make_guid("00000003-0000-0000-0000-000000000000");
  EXPECT_EQ(a->SetUINT32(k2, 7), s_ok);
  EXPECT_EQ(a->SetString(k1, u"hello"), s_ok);
  EXPECT_EQ(a->SetUINT32(k2, 8), s_ok);  // replaces in place

  UINT32 u = 0;
  UINT64 big = 0;
  EXPECT_EQ(a->GetUINT32(k2, &u), s_ok);
  EXPECT_EQ(u, 8u);
  EXPECT_EQ(a->GetUINT64(k2, &big), mf_e_invalidtype);
  EXPECT_EQ(a->GetUINT32(k3, &u), mf_e_attributenotfound);

  char16_t small[3];
  UINT32 length = 0;
  EXPECT_EQ(a->GetString(k1, small, 3, &length), mf_e_buffertoosmall);
  EXPECT_EQ(length, 5u);
  char16_t enough[6];
  EXPECT_EQ(a->GetString(k1, enough, 6, &length), s_ok);
  EXPECT_EQ(std::u16string(enough), u"hello");

  GUID key;
  a->GetItemByIndex(0, &key, nullptr);
  EXPECT_EQ(key, k2);
  a->GetItemByIndex(1, &key, nullptr);
  EXPECT_EQ(key, k1);

  ComPtr<IMFAttributes> b;
  MFCreateAttributes(b.put(), 0);
  b->SetUINT32(k3, 1);
  EXPECT_EQ(a->CopyAllItems(b.get()), s_ok);
  BOOL same = bool_false;
  EXPECT_EQ(a->Compare(b.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), s_ok);
  EXPECT_TRUE(same);
  b->SetUINT32(k2, 9);
  EXPECT_EQ(a->Compare(b.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), s_ok);
  EXPECT_FALSE(same);

  // An interface value holds a reference until the store lets go of it.
  ComPtr<IMFAttributes> inner;
  MFCreateAttributes(inner.put(), 0);
  IMFAttributes* raw = inner.get();
  EXPECT_EQ(a->SetUnknown(k3, raw), s_ok);
  inner.reset();
  ComPtr<IMFAttributes> back;
  EXPECT_EQ(a->GetUnknown(k3, iid_of<IMFAttributes>, back.put_void()), s_ok);
  EXPECT_EQ(back.get(), raw);
  EXPECT_EQ(a->GetUnknown(k3, iid_of<IMFSample>, back.put_void()), e_nointerface);

  testing::fail_attribute_key(k1, e_outofmemory);
  EXPECT_EQ(a->SetUINT32(k1, 1), e_outofmemory);
  EXPECT_EQ(a->SetUINT32(k2, 1), s_ok);
}

TEST_F(ComMfTest, PropVariantCopiesOwnTheirContents) {
  ComPtr<IMFAttributes> object;
  MFCreateAttributes(object.put(), 0);
  PROPVARIANT a;
  a.vt = VT_UNKNOWN;
  a.punkVal = object.get();
  object->AddRef();
  PROPVARIANT b;
  ASSERT_EQ(PropVariantCopy(&b, &a), s_ok);
  PropVariantClear(&a);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(b.punkVal, object.get());
  PropVariantClear(&b);
}

struct Callback final : IMFAsyncCallback {
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAsyncCallback>) {
      *ppv = this;
      return s_ok;
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetParameters(DWORD*, DWORD*) override { return e_notimpl; }
  HRESULT Invoke(IMFAsyncResult* result) override {
    ComPtr<IMFMediaEvent> e;
    end = queue->EndGetEvent(result, e.put());
    if (e) e->GetType(&type);
    return s_ok;
  }
  IMFMediaEventQueue* queue = nullptr;
  HRESULT end = e_fail;
  MediaEventType type = MEUnknown;
};

TEST_F(ComMfTest, EventQueueDeliversInOrderToWaitersAndCallbacks) {
  ComPtr<IMFMediaEventQueue> q;
  ASSERT_EQ(MFCreateEventQueue(q.put()), s_ok);
  ComPtr<IMFMediaEvent> e;
  EXPECT_EQ(q->GetEvent(mf_event_flag_no_wait, e.put()), mf_e_no_events_available);

  PROPVARIANT empty;
  q->QueueEventParamVar(MESourceStarted, guid_null, s_ok, &empty);
  q->QueueEventParamVar(MESourceStopped, guid_null, s_ok, &empty);
  MediaEventType t = MEUnknown;
  ASSERT_EQ(q->GetEvent(0, e.put()), s_ok);
  e->GetType(&t);
  EXPECT_EQ(t, MESourceStarted);

  // A pending BeginGetEvent takes the next event, now or when it comes.
  Callback cb;
  cb.queue = q.get();
  ASSERT_EQ(q->BeginGetEvent(&cb, nullptr), s_ok);
  EXPECT_EQ(cb.type, MESourceStopped);
  cb.type = MEUnknown;
  ASSERT_EQ(q->BeginGetEvent(&cb, nullptr), s_ok);
  EXPECT_EQ(q->BeginGetEvent(&cb, nullptr), mf_e_multiple_begin);
  q->QueueEventParamUnk(MENewStream, guid_null, s_ok, nullptr);
  EXPECT_EQ(cb.end, s_ok);
  EXPECT_EQ(cb.type, MENewStream);

  // A blocking GetEvent wakes for an event from another thread, and for Shutdown.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q->QueueEventParamVar(MEStreamStarted, guid_null, s_ok, &empty);
  });
  ASSERT_EQ(q->GetEvent(0, e.put()), s_ok);
  later.join();
  e->GetType(&t);
  EXPECT_EQ(t, MEStreamStarted);

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q->Shutdown();
  });
  EXPECT_EQ(q->GetEvent(0, e.put()), mf_e_shutdown);
  closer.join();
  EXPECT_EQ(q->QueueEventParamVar(MEStreamStarted, guid_null, s_ok, &empty), mf_e_shutdown);
  EXPECT_EQ(q->BeginGetEvent(&cb, nullptr), mf_e_shutdown);
  EXPECT_EQ(q->Shutdown(), mf_e_shutdown);
}

TEST_F(ComMfTest, DescriptorsBuffersAndSamples) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.put()), s_ok);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  ComPtr<IMFStreamDescriptor> sd;
  IMFMediaType* types[] = {type.get()};
  ASSERT_EQ(MFCreateStreamDescriptor(0, 1, types, sd.put()), s_ok);
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(sd->GetMediaTypeHandler(handler.put()), s_ok);
  ComPtr<IMFMediaType> current;
  EXPECT_EQ(handler->GetCurrentMediaType(current.put()), mf_e_not_initialized);
  handler->SetCurrentMediaType(type.get());
  EXPECT_EQ(handler->GetCurrentMediaType(current.put()), s_ok);
  EXPECT_EQ(current.get(), type.get());

  ComPtr<IMFPresentationDescriptor> pd, copy;
  IMFStreamDescriptor* sds[] = {sd.get()};
  ASSERT_EQ(MFCreatePresentationDescriptor(1, sds, pd.put()), s_ok);
  pd->SelectStream(0);
  ASSERT_EQ(pd->Clone(copy.put()), s_ok);
  copy->DeselectStream(0);
  BOOL selected = bool_false;
  ComPtr<IMFStreamDescriptor> got;
  pd->GetStreamDescriptorByIndex(0, &selected, got.put());
  EXPECT_TRUE(selected);
  EXPECT_EQ(got.get(), sd.get());
  EXPECT_EQ(pd->SelectStream(1), e_invalidarg);

  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.put()), s_ok);
  EXPECT_EQ(buffer->SetCurrentLength(17), e_invalidarg);
  EXPECT_EQ(buffer->SetCurrentLength(16), s_ok);
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), s_ok);
  LONGLONG time = 0;
  EXPECT_TRUE(failed(sample->GetSampleTime(&time)));
  sample->SetSampleTime(42);
  EXPECT_EQ(sample->GetSampleTime(&time), s_ok);
  EXPECT_EQ(time, 42);
  sample->AddBuffer(buffer.get());
  DWORD total = 0;
  sample->GetTotalLength(&total);
  EXPECT_EQ(total, 16u);
}

TEST_F(ComMfTest, CreationCallsCanBeScriptedToFail) {
  testing::fail_call("MFCreateSample", 0x8007000E, 1);
  ComPtr<IMFSample> sample;
  EXPECT_EQ(MFCreateSample(sample.put()), e_outofmemory);
  EXPECT_FALSE(sample);
  EXPECT_EQ(MFCreateSample(sample.put()), s_ok);
  EXPECT_EQ(testing::call_count("MFCreateSample"), 2u);

  testing::set_mf_system_time(1234);
  EXPECT_EQ(MFGetSystemTime(), 1234);
  testing::set_mf_system_time(std::nullopt);
  LONGLONG a = MFGetSystemTime();
  EXPECT_GE(MFGetSystemTime(), a);
}

TEST_F(ComMfTest, VirtualCamerasAreRecorded) {
  BOOL supported = bool_false;
  EXPECT_EQ(MFIsVirtualCameraTypeSupported(MFVirtualCameraType_SoftwareCameraSource, &supported), s_ok);
  EXPECT_TRUE(supported);
  ComPtr<IMFVirtualCamera> camera;
  ASSERT_EQ(MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                                  MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser,
                                  u"Myrtlewave Camera", u"{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}",
                                  nullptr, 0, camera.put()),
            s_ok);
  camera->Start(nullptr);
  auto cams = testing::virtual_cameras();
  ASSERT_EQ(cams.size(), 1u);
  EXPECT_EQ(cams[0].friendly_name, "Myrtlewave Camera");
  EXPECT_EQ(cams[0].source_id, "{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}");
  EXPECT_TRUE(cams[0].started);
  camera->Remove();
  EXPECT_TRUE(testing::virtual_cameras()[0].removed);
}

}  // namespace
}  // namespace mw::win
