#include <gmock/gmock.h>

#include "source_fixture.hpp"

namespace mw::vcam_source {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::CameraSet;
using test::CameraSourceTest;
using namespace mw::win;

constexpr GUID kOtherClass = make_guid("00000000-1111-2222-3333-444444444444");

TEST_F(CameraSourceTest, DllGetClassObjectRefusesNullsAndForeignClasses) {
  void* ppv = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(DllGetClassObject(kSourceClassId, iid_of<IClassFactory>, nullptr), e_pointer);
  EXPECT_EQ(log_lines().size(), 0u);

  EXPECT_EQ(DllGetClassObject(kOtherClass, iid_of<IClassFactory>, &ppv), class_e_classnotavailable);
  EXPECT_EQ(ppv, reinterpret_cast<void*>(0x1234));
  EXPECT_THAT(log_lines(), ElementsAre("DllGetClassObject rclsid=00000000-1111-2222-3333-444444444444 "
                                       "riid=00000001-0000-0000-C000-000000000046"));
}

TEST_F(CameraSourceTest, DllGetClassObjectForAMissingInterfaceLeavesNoFactory) {
  void* ppv = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(DllGetClassObject(kSourceClassId, iid_of<IMFActivate>, &ppv), e_nointerface);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_THAT(log_lines(), ElementsAre("DllGetClassObject rclsid=9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A "
                                       "riid=7FEE9E9A-4A89-47A6-899C-B6A53A70FB67",
                                       "DllGetClassObject -> 0x80004002"));
  EXPECT_EQ(win::testing::live_com_objects(), live_at_start_);
}

TEST_F(CameraSourceTest, TheOtherExportsAnswerFalseAlways) {
  EXPECT_EQ(DllCanUnloadNow(), s_false);
  EXPECT_EQ(DllRegisterServer(), s_false);
  EXPECT_EQ(DllUnregisterServer(), s_false);
  EXPECT_EQ(win::testing::live_com_objects(), live_at_start_);
}

TEST_F(CameraSourceTest, ClassFactoryRefusesAggregationAndIgnoresLocks) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(kSourceClassId, iid_of<IClassFactory>, factory.put_void()), s_ok);
  EXPECT_EQ(factory->CreateInstance(nullptr, iid_of<IMFActivate>, nullptr), e_pointer);
  void* ppv = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(factory->CreateInstance(factory.get(), iid_of<IMFActivate>, &ppv), class_e_noaggregation);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_EQ(factory->LockServer(bool_true), s_ok);
  EXPECT_EQ(factory->LockServer(bool_false), s_ok);
  factory.reset();
  EXPECT_EQ(win::testing::live_com_objects(), live_at_start_);
}

// The shared rules of the factory, the source and the stream.
TEST_F(CameraSourceTest, AgileObjectsShareOneIdentityAndAnswerTheCommonInterfaces) {
  CameraSet set = build();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(kSourceClassId, iid_of<IClassFactory>, factory.put_void()), s_ok);

  for (IUnknown* object : std::initializer_list<IUnknown*>{factory.get(), set.source.get(), set.stream.get()}) {
    SCOPED_TRACE(::testing::PrintToString(static_cast<void*>(object)));
    ComPtr<IUnknown> unk;
    ComPtr<IInspectable> insp;
    ComPtr<IAgileObject> agile;
    ASSERT_EQ(object->QueryInterface(iid_of<IUnknown>, unk.put_void()), s_ok);
    ASSERT_EQ(object->QueryInterface(iid_of<IInspectable>, insp.put_void()), s_ok);
    ASSERT_EQ(object->QueryInterface(iid_of<IAgileObject>, agile.put_void()), s_ok);
    EXPECT_EQ(static_cast<void*>(unk.get()), static_cast<void*>(insp.get()));
    EXPECT_EQ(static_cast<void*>(unk.get()), static_cast<void*>(agile.get()));

    ULONG count = 0;
    IID* iids = reinterpret_cast<IID*>(0x1);
    EXPECT_EQ(insp->GetIids(&count, &iids), s_ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(iids, nullptr);
    TrustLevel level = FullTrust;
    EXPECT_EQ(insp->GetTrustLevel(&level), s_ok);
    EXPECT_EQ(level, BaseTrust);
    EXPECT_EQ(insp->GetTrustLevel(nullptr), e_pointer);

    // The marshaller passes the object itself and leads back to the same identity.
    ComPtr<IMarshal> marshal;
    ASSERT_EQ(object->QueryInterface(iid_of<IMarshal>, marshal.put_void()), s_ok);
    EXPECT_TRUE(test::marshals_free_threaded(marshal.get()));
    ComPtr<IUnknown> back;
    ASSERT_EQ(marshal->QueryInterface(iid_of<IUnknown>, back.put_void()), s_ok);
    EXPECT_EQ(back.get(), unk.get());

    // A missing interface: null and no reference taken.
    ULONG before = unk->AddRef() - 1;
    unk->Release();
    void* ppv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(iid_of<IMFSample>, &ppv), e_nointerface);
    EXPECT_EQ(ppv, nullptr);
    EXPECT_EQ(unk->AddRef() - 1, before);
    unk->Release();
  }
  set.source->Shutdown();
}

TEST_F(CameraSourceTest, WeakReferenceResolvesOnlyWhileTheObjectLives) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(kSourceClassId, iid_of<IClassFactory>, factory.put_void()), s_ok);
  ComPtr<IWeakReferenceSource> source;
  ASSERT_EQ(factory.as(&source), s_ok);
  ComPtr<IWeakReference> weak;
  ASSERT_EQ(source->GetWeakReference(weak.put()), s_ok);
  source.reset();
  {
    ComPtr<IInspectable> strong;
    EXPECT_EQ(weak->Resolve(iid_of<IInspectable>, strong.put()), s_ok);
    EXPECT_TRUE(strong);
  }
  factory.reset();
  ComPtr<IInspectable> strong;
  EXPECT_EQ(weak->Resolve(iid_of<IInspectable>, strong.put()), s_ok);
  EXPECT_FALSE(strong);
  weak.reset();
  EXPECT_EQ(win::testing::live_com_objects(), live_at_start_);
}

TEST_F(CameraSourceTest, ActivationObjectHandsOutItsOneSource) {
  CameraSet set = build();
  ComPtr<IMFMediaSourceEx> again;
  ASSERT_EQ(set.activate->ActivateObject(iid_of<IMFMediaSourceEx>, again.put_void()), s_ok);
  EXPECT_EQ(again.get(), set.source.get());

  void* ppv = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(set.activate->ActivateObject(iid_of<IMFMediaStream>, &ppv), e_nointerface);
  EXPECT_EQ(ppv, nullptr);
  EXPECT_THAT(log_lines().back(), HasSubstr("riid=D182108F-4EC6-443F-AA42-A71106EC825F -> "
                                            "hr=0x80004002 ptr_null=true"));

  for (const GUID& iid : {iid_of<IInspectable>, iid_of<IMarshal>, iid_of<IWeakReferenceSource>}) {
    EXPECT_EQ(set.activate->QueryInterface(iid, &ppv), e_nointerface);
  }
  ComPtr<IAgileObject> agile;
  EXPECT_EQ(set.activate.as(&agile), s_ok);

  // ShutdownObject leaves the source running.
  EXPECT_EQ(set.activate->ShutdownObject(), s_ok);
  EXPECT_EQ(set.activate->DetachObject(), s_ok);
  again.reset();
  ASSERT_EQ(set.activate->ActivateObject(iid_of<IMFMediaSourceEx>, again.put_void()), s_ok);
  EXPECT_EQ(again.get(), set.source.get());
  EXPECT_EQ(again->Start(nullptr, nullptr, nullptr), s_ok);

  GUID clsid{};
  EXPECT_EQ(set.activate->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), s_ok);
  EXPECT_EQ(clsid, kSourceClassId);
  UINT32 marker = 0;
  EXPECT_EQ(set.activate->GetUINT32(kVirtualCameraAttribute, &marker), s_ok);
  EXPECT_EQ(marker, 1u);
  ComPtr<IUnknown> profiles;
  EXPECT_EQ(set.activate->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, iid_of<IUnknown>,
                                     profiles.put_void()),
            mf_e_attributenotfound);
  set.source->Shutdown();
}

TEST(VcamLog, SwitchIsReadOnceAndEachLineReopensTheFile) {
  win::testing::ScopedReset scope;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("mw-vcam-log-" + std::to_string(win::get_current_process_id()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "vcam.log";

  {  // Empty: off, and setting it later changes nothing.
    win::testing::set_environment_override("MWVCAM_LOG", "");
    LogSwitch log;
    log.write("one");
    win::testing::set_environment_override("MWVCAM_LOG", path.string());
    log.write("two");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {  // Set: one line per call, recreated after deletion.
    LogSwitch log;
    log.write("Source::Stop");
    std::filesystem::remove(path);
    log.write("Source::Shutdown");
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "[pid " + std::to_string(win::get_current_process_id()) + "] Source::Shutdown\n");
  }
  std::filesystem::remove_all(dir);
}

TEST(VcamLog, ValueForms) {
  EXPECT_EQ(hr_text(class_e_classnotavailable), "0x80040111");
  EXPECT_EQ(hr_text(s_ok), "0x00000000");
  EXPECT_EQ(guid_text(make_guid("{0000000a-000b-000c-0d0e-0f0000000001}")),
            "0000000A-000B-000C-0D0E-0F0000000001");
}

}  // namespace
}  // namespace mw::vcam_source
