// Internal: what the library's COM objects share (identity, agility, weak references,
// attribute forwarding, kernel-streaming refusals) and the source and stream classes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "mw/vcam/frame_ring.hpp"
#include "mw/vcam_source/camera_source.hpp"

namespace mw::vcam_source::detail {

using namespace mw::win;

// A weak reference resolves while its object still has a reference.
struct WeakTarget {
  std::mutex mutex;
  IInspectable* object = nullptr;     // identity, cleared when the object dies
  bool (*try_add_ref)(IInspectable*) = nullptr;
};

class WeakReference final : public IWeakReference {
 public:
  explicit WeakReference(std::shared_ptr<WeakTarget> target) : target_(std::move(target)) {}
  HRESULT QueryInterface(refiid riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Resolve(refiid riid, IInspectable** object) override;

 private:
  std::shared_ptr<WeakTarget> target_;
  std::atomic<ULONG> refs_{1};
  ComObjectCounter counted_;
};

// The identity interface and the shared QueryInterface rules; Derived supplies
// own_interface(riid) -> the interface pointer or null.
template <class Derived>
class AgileObject : public IInspectable {
 public:
  HRESULT GetIids(ULONG* count, IID** iids) override {
    if (!count || !iids) return e_pointer;
    *count = 0;
    *iids = nullptr;
    return s_ok;
  }
  HRESULT GetRuntimeClassName(HSTRING* name) override {
    if (!name) return e_pointer;
    *name = nullptr;
    return s_ok;
  }
  HRESULT GetTrustLevel(TrustLevel* level) override {
    if (!level) return e_pointer;
    *level = BaseTrust;
    return s_ok;
  }

 protected:
  AgileObject() : weak_(std::make_shared<WeakTarget>()) {
    weak_->object = this;
    weak_->try_add_ref = [](IInspectable* o) {
      return static_cast<AgileObject*>(o)->try_add_ref();
    };
  }
  ~AgileObject() {
    if (marshaler_) marshaler_->Release();
  }

  HRESULT agile_query(refiid riid, void** ppv) {
    if (!ppv) return e_pointer;
    void* p = nullptr;
    if (riid == iid_of<IUnknown> || riid == iid_of<IInspectable> || riid == iid_of<IAgileObject>) {
      p = static_cast<IInspectable*>(this);
    } else if (riid == iid_of<IMarshal>) {
      IUnknown* m = marshaler();
      if (!m) {
        *ppv = nullptr;
        return e_nointerface;
      }
      return m->QueryInterface(riid, ppv);
    } else if (riid == iid_of<IWeakReferenceSource>) {
      p = static_cast<IWeakReferenceSource*>(&weak_source_);
    } else {
      p = static_cast<Derived*>(this)->own_interface(riid);
    }
    if (!p) {
      *ppv = nullptr;
      return e_nointerface;
    }
    agile_add_ref();
    *ppv = p;
    return s_ok;
  }
  ULONG agile_add_ref() { return ++refs_; }
  ULONG agile_release() {
    ULONG n = --refs_;
    if (n == 0) {
      {
        std::lock_guard lock(weak_->mutex);
        weak_->object = nullptr;
      }
      delete static_cast<Derived*>(this);
    }
    return n;
  }

 private:
  bool try_add_ref() {
    ULONG n = refs_.load();
    while (n != 0) {
      if (refs_.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }
  IUnknown* marshaler() {
    std::lock_guard lock(marshaler_mutex_);
    if (!marshaler_) {
      if (failed(CoCreateFreeThreadedMarshaler(static_cast<IInspectable*>(this), &marshaler_))) {
        marshaler_ = nullptr;
      }
    }
    return marshaler_;
  }

  // IWeakReferenceSource as a tear-off that shares the object's identity and count.
  struct WeakSource final : IWeakReferenceSource {
    explicit WeakSource(AgileObject* owner) : owner(owner) {}
    HRESULT QueryInterface(refiid riid, void** ppv) override { return owner->agile_query(riid, ppv); }
    ULONG AddRef() override { return owner->agile_add_ref(); }
    ULONG Release() override { return owner->agile_release(); }
    HRESULT GetWeakReference(IWeakReference** weak) override {
      if (!weak) return e_pointer;
      *weak = new WeakReference(owner->weak_);
      return s_ok;
    }
    AgileObject* owner;
  };

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<WeakTarget> weak_;
  WeakSource weak_source_{this};
  std::mutex marshaler_mutex_;
  IUnknown* marshaler_ = nullptr;
  ComObjectCounter counted_;
};

#define MW_AGILE_IUNKNOWN                                                              \
  HRESULT QueryInterface(refiid riid, void** ppv) override { return agile_query(riid, ppv); } \
  ULONG AddRef() override { return agile_add_ref(); }                                  \
  ULONG Release() override { return agile_release(); }

// The thirty attribute methods forwarded to a store. With kChecked, the null-pointer answers
// and the empty-buffer forms of the source and stream apply; without, arguments pass unchanged.
template <class Base, bool kChecked>
class AttributeForwarder : public Base {
 public:
  HRESULT GetItem(refguid key, PROPVARIANT* value) override { return store_->GetItem(key, value); }
  HRESULT GetItemType(refguid key, MF_ATTRIBUTE_TYPE* type) override {
    return store_->GetItemType(key, type);
  }
  HRESULT CompareItem(refguid key, refpropvariant value, BOOL* result) override {
    return store_->CompareItem(key, value, result);
  }
  HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) override {
    if (kChecked && !theirs) return e_pointer;
    return store_->Compare(theirs, type, result);
  }
  HRESULT GetUINT32(refguid key, UINT32* value) override { return store_->GetUINT32(key, value); }
  HRESULT GetUINT64(refguid key, UINT64* value) override { return store_->GetUINT64(key, value); }
  HRESULT GetDouble(refguid key, double* value) override { return store_->GetDouble(key, value); }
  HRESULT GetGUID(refguid key, GUID* value) override { return store_->GetGUID(key, value); }
  HRESULT GetStringLength(refguid key, UINT32* length) override {
    return store_->GetStringLength(key, length);
  }
  HRESULT GetString(refguid key, LPWSTR value, UINT32 size, UINT32* length) override {
    if (kChecked && !value) size = 0;
    return store_->GetString(key, value, size, length);
  }
  HRESULT GetAllocatedString(refguid key, LPWSTR* value, UINT32* length) override {
    return store_->GetAllocatedString(key, value, length);
  }
  HRESULT GetBlobSize(refguid key, UINT32* size) override { return store_->GetBlobSize(key, size); }
  HRESULT GetBlob(refguid key, UINT8* buf, UINT32 size, UINT32* blob_size) override {
    if (kChecked && !buf) size = 0;
    return store_->GetBlob(key, buf, size, blob_size);
  }
  HRESULT GetAllocatedBlob(refguid key, UINT8** buf, UINT32* size) override {
    return store_->GetAllocatedBlob(key, buf, size);
  }
  HRESULT GetUnknown(refguid key, refiid riid, void** ppv) override {
    if constexpr (!kChecked) {
      return store_->GetUnknown(key, riid, ppv);
    } else {
      if (!ppv) return e_pointer;
      *ppv = nullptr;
      ComPtr<IUnknown> unk;
      HRESULT h = store_->GetUnknown(key, iid_of<IUnknown>, unk.put_void());
      if (failed(h)) return h;
      if (!unk) return e_pointer;
      return unk->QueryInterface(riid, ppv);
    }
  }
  HRESULT SetItem(refguid key, refpropvariant value) override { return store_->SetItem(key, value); }
  HRESULT DeleteItem(refguid key) override { return store_->DeleteItem(key); }
  HRESULT DeleteAllItems() override { return store_->DeleteAllItems(); }
  HRESULT SetUINT32(refguid key, UINT32 value) override { return store_->SetUINT32(key, value); }
  HRESULT SetUINT64(refguid key, UINT64 value) override { return store_->SetUINT64(key, value); }
  HRESULT SetDouble(refguid key, double value) override { return store_->SetDouble(key, value); }
  HRESULT SetGUID(refguid key, refguid value) override { return store_->SetGUID(key, value); }
  HRESULT SetString(refguid key, LPCWSTR value) override { return store_->SetString(key, value); }
  HRESULT SetBlob(refguid key, const UINT8* buf, UINT32 size) override {
    static constexpr UINT8 kEmpty = 0;
    if (kChecked && !buf) {
      buf = &kEmpty;
      size = 0;
    }
    return store_->SetBlob(key, buf, size);
  }
  HRESULT SetUnknown(refguid key, IUnknown* unknown) override {
    if (kChecked && !unknown) return e_pointer;
    return store_->SetUnknown(key, unknown);
  }
  HRESULT LockStore() override { return store_->LockStore(); }
  HRESULT UnlockStore() override { return store_->UnlockStore(); }
  HRESULT GetCount(UINT32* count) override { return store_->GetCount(count); }
  HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    return store_->GetItemByIndex(index, key, value);
  }
  HRESULT CopyAllItems(IMFAttributes* dest) override {
    if (kChecked && !dest) return e_pointer;
    return store_->CopyAllItems(dest);
  }

 protected:
  explicit AttributeForwarder(ComPtr<IMFAttributes> store) : store_(std::move(store)) {}
  ComPtr<IMFAttributes> store_;
};

// Every kernel-streaming request is answered "set not found".
class KsNotFound : public IKsControl {
 public:
  HRESULT KsProperty(KSPROPERTY*, ULONG, void*, ULONG, ULONG* returned) override {
    return refuse(returned);
  }
  HRESULT KsMethod(KSMETHOD*, ULONG, void*, ULONG, ULONG* returned) override { return refuse(returned); }
  HRESULT KsEvent(KSEVENT*, ULONG, void*, ULONG, ULONG* returned) override { return refuse(returned); }

 private:
  static HRESULT refuse(ULONG* returned) {
    if (returned) *returned = 0;
    return hresult_from_win32(error_set_not_found);
  }
};

// ---- state shared by a source and its stream ------------------------------------------------

struct SourceFlags {
  std::atomic<bool> shut_down{false};
};

struct SourceLinks {
  std::mutex source_mutex;
  ComPtr<IMFMediaSource> source;
  std::mutex stream_attributes_mutex;
  ComPtr<IMFAttributes> stream_attributes;

  ComPtr<IMFMediaSource> get_source() {
    std::lock_guard lock(source_mutex);
    return source;
  }
  ComPtr<IMFAttributes> get_stream_attributes() {
    std::lock_guard lock(stream_attributes_mutex);
    return stream_attributes;
  }
};

struct StreamFeed {
  ComPtr<IMFMediaEventQueue> queue;
  std::mutex ring_mutex;
  std::optional<vcam::FrameRingReader> ring;
  std::atomic<LONGLONG> last_sample_time{0};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// ---- the stream -----------------------------------------------------------------------------

class Stream final : public AgileObject<Stream>,
                     public IMFMediaStream2,
                     public AttributeForwarder<IMFAttributes, true>,
                     public KsNotFound {
 public:
  Stream(std::shared_ptr<SourceFlags> flags, ComPtr<IMFAttributes> attributes,
         ComPtr<IMFStreamDescriptor> descriptor, std::unique_ptr<StreamFeed> feed,
         std::shared_ptr<SourceLinks> links);
  MW_AGILE_IUNKNOWN
  void* own_interface(refiid riid);

  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT QueueEvent(MediaEventType met, refguid ext, HRESULT status,
                     const PROPVARIANT* value) override;
  HRESULT GetMediaSource(IMFMediaSource** source) override;
  HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
  HRESULT RequestSample(IUnknown* token) override;
  HRESULT SetStreamState(MF_STREAM_STATE value) override;
  HRESULT GetStreamState(MF_STREAM_STATE* value) override;

 private:
  friend class AgileObject<Stream>;
  ~Stream();
  HRESULT feed_once(IUnknown* token);

  std::shared_ptr<SourceFlags> flags_;
  ComPtr<IMFStreamDescriptor> descriptor_;
  std::unique_ptr<StreamFeed> feed_;
  std::shared_ptr<SourceLinks> links_;
  std::atomic<std::uint32_t> state_{MF_STREAM_STATE_STOPPED};
};

// ---- the source -----------------------------------------------------------------------------

class Source final : public AgileObject<Source>,
                     public IMFMediaSourceEx,
                     public AttributeForwarder<IMFAttributes, true>,
                     public IMFGetService,
                     public KsNotFound,
                     public IMFSampleAllocatorControl {
 public:
  Source(std::shared_ptr<SourceFlags> flags, ComPtr<IMFAttributes> attributes,
         ComPtr<IMFMediaEventQueue> queue, std::shared_ptr<SourceLinks> links,
         ComPtr<IMFMediaStream2> stream, ComPtr<IMFPresentationDescriptor> descriptor);
  MW_AGILE_IUNKNOWN
  void* own_interface(refiid riid);

  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT QueueEvent(MediaEventType met, refguid ext, HRESULT status,
                     const PROPVARIANT* value) override;
  HRESULT GetCharacteristics(DWORD* characteristics) override;
  HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                const PROPVARIANT* start_position) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Shutdown() override;
  HRESULT GetSourceAttributes(IMFAttributes** attributes) override;
  HRESULT GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) override;
  HRESULT SetD3DManager(IUnknown* manager) override;
  HRESULT GetService(refguid service, refiid riid, void** ppv) override;
  HRESULT SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) override;
  HRESULT GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id,
                            MFSampleAllocatorUsage* usage) override;

  // Drops the source's reference to itself held for its stream, which ends the mutual
  // references of a set; called by Shutdown and by a build whose result nobody took.
  void release_self_link();

 private:
  friend class AgileObject<Source>;
  ~Source();

  std::shared_ptr<SourceFlags> flags_;
  ComPtr<IMFMediaEventQueue> queue_;
  std::shared_ptr<SourceLinks> links_;
  std::mutex stream_mutex_;
  ComPtr<IMFMediaStream2> stream_;
  std::mutex descriptor_mutex_;
  ComPtr<IMFPresentationDescriptor> descriptor_;
};

// ---- the activation object ------------------------------------------------------------------

HRESULT make_source_activate(ComPtr<IMFAttributes> attributes, ComPtr<IMFMediaSource> source,
                             IMFActivate** out);

}  // namespace mw::vcam_source::detail
