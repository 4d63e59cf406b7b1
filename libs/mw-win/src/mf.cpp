#include "mw/win/mf.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <variant>

#include "com_object.hpp"
#include "machine.hpp"
#include "mf_internal.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

constexpr HRESULT MF_E_NO_MORE_TYPES_STAND_IN = hr(0xC00D36B9);

// ---- scripted state -------------------------------------------------------------------------

HRESULT key_fault(const GUID& key) {
  return detail::current_machine()->media_foundation.with([&](MediaFoundationState& s) {
    return s.failing_key != guid_null && s.failing_key == key ? s.failing_code : s_ok;
  });
}

using detail::gate;
using detail::give;

// ---- attribute store ------------------------------------------------------------------------

using Value = std::variant<UINT32, UINT64, double, GUID, std::u16string, std::vector<UINT8>,
                           ComPtr<IUnknown>>;

MF_ATTRIBUTE_TYPE type_of(const Value& v) {
  switch (v.index()) {
    case 0: return MF_ATTRIBUTE_UINT32;
    case 1: return MF_ATTRIBUTE_UINT64;
    case 2: return MF_ATTRIBUTE_DOUBLE;
    case 3: return MF_ATTRIBUTE_GUID;
    case 4: return MF_ATTRIBUTE_STRING;
    case 5: return MF_ATTRIBUTE_BLOB;
    default: return MF_ATTRIBUTE_IUNKNOWN;
  }
}

std::optional<Value> from_propvariant(const PROPVARIANT& pv) {
  switch (pv.vt) {
    case VT_UI4: return Value{pv.ulVal};
    case VT_UI8: return Value{pv.uhVal};
    case VT_R8: return Value{pv.dblVal};
    case VT_CLSID:
      if (!pv.puuid) return std::nullopt;
      return Value{*pv.puuid};
    case VT_LPWSTR:
      if (!pv.pwszVal) return std::nullopt;
      return Value{std::u16string(pv.pwszVal)};
    case VT_VECTOR | VT_UI1:
    case VT_BLOB:
      return Value{std::vector<UINT8>(pv.blob.pBlobData, pv.blob.pBlobData + pv.blob.cbSize)};
    case VT_UNKNOWN: return Value{ComPtr<IUnknown>(pv.punkVal)};
    default: return std::nullopt;
  }
}

void to_propvariant(const Value& v, PROPVARIANT* out) {
  PROPVARIANT tmp;
  switch (v.index()) {
    case 0: tmp.vt = VT_UI4; tmp.ulVal = std::get<0>(v); break;
    case 1: tmp.vt = VT_UI8; tmp.uhVal = std::get<1>(v); break;
    case 2: tmp.vt = VT_R8; tmp.dblVal = std::get<2>(v); break;
    case 3: {
      tmp.vt = VT_CLSID;
      GUID g = std::get<3>(v);
      tmp.puuid = &g;
      PropVariantCopy(out, &tmp);
      return;
    }
    case 4: {
      const auto& s = std::get<4>(v);
      tmp.vt = VT_LPWSTR;
      tmp.pwszVal = const_cast<LPWSTR>(s.c_str());
      PropVariantCopy(out, &tmp);
      return;
    }
    case 5: {
      const auto& b = std::get<5>(v);
      tmp.vt = VT_VECTOR | VT_UI1;
      tmp.blob.cbSize = static_cast<std::uint32_t>(b.size());
      tmp.blob.pBlobData = const_cast<UINT8*>(b.data());
      PropVariantCopy(out, &tmp);
      return;
    }
    default:
      tmp.vt = VT_UNKNOWN;
      tmp.punkVal = std::get<6>(v).get();
      PropVariantCopy(out, &tmp);
      return;
  }
  *out = tmp;
}

class Store {
 public:
  std::optional<Value> get(const GUID& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : items_) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
  HRESULT set(const GUID& key, Value v) {
    if (HRESULT fault = key_fault(key); failed(fault)) return fault;
    std::lock_guard lock(mutex_);
    for (auto& [k, old] : items_) {
      if (k == key) {
        old = std::move(v);
        return s_ok;
      }
    }
    items_.emplace_back(key, std::move(v));
    return s_ok;
  }
  void erase(const GUID& key) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const auto& kv) { return kv.first == key; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  std::vector<std::pair<GUID, Value>> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::recursive_mutex& lock_mutex() { return store_lock_; }

 private:
  mutable std::mutex mutex_;
  std::recursive_mutex store_lock_;  // LockStore / UnlockStore
  std::vector<std::pair<GUID, Value>> items_;
};

template <class T, std::size_t I>
HRESULT get_typed(const Store& s, const GUID& key, T* out) {
  if (!out) return e_pointer;
  auto v = s.get(key);
  if (!v) return mf_e_attributenotfound;
  if (v->index() != I) return mf_e_invalidtype;
  *out = std::get<I>(*v);
  return s_ok;
}

bool values_equal(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (a.index() == 6) return std::get<6>(a).get() == std::get<6>(b).get();
  return a == b;
}

// The thirty attribute methods over a Store, for any interface derived from IMFAttributes.
template <class Base>
class AttributesImpl : public Base {
 public:
  HRESULT GetItem(refguid key, PROPVARIANT* value) override {
    auto v = store_.get(key);
    if (!v) return mf_e_attributenotfound;
    if (value) to_propvariant(*v, value);
    return s_ok;
  }
  HRESULT GetItemType(refguid key, MF_ATTRIBUTE_TYPE* type) override {
    if (!type) return e_pointer;
    auto v = store_.get(key);
    if (!v) return mf_e_attributenotfound;
    *type = type_of(*v);
    return s_ok;
  }
  HRESULT CompareItem(refguid key, refpropvariant value, BOOL* result) override {
    if (!result) return e_pointer;
    auto mine = store_.get(key);
    auto theirs = from_propvariant(value);
    *result = mine && theirs && values_equal(*mine, *theirs) ? bool_true : bool_false;
    return s_ok;
  }
  HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) override {
    if (!theirs || !result) return e_pointer;
    UINT32 their_count = 0;
    theirs->GetCount(&their_count);
    auto mine = store_.items();
    auto contains_ours = [&] {
      for (const auto& [k, v] : mine) {
        PROPVARIANT pv;
        to_propvariant(v, &pv);
        BOOL same = bool_false;
        theirs->CompareItem(k, pv, &same);
        PropVariantClear(&pv);
        if (!same) return false;
      }
      return true;
    };
    bool equal = false;
    switch (type) {
      case MF_ATTRIBUTES_MATCH_OUR_ITEMS: equal = contains_ours(); break;
      case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        equal = mine.size() == their_count && contains_ours();
        break;
      default:
        // The forms nobody here uses compare like ALL_ITEMS.
        equal = mine.size() == their_count && contains_ours();
        break;
    }
    *result = equal ? bool_true : bool_false;
    return s_ok;
  }
  HRESULT GetUINT32(refguid key, UINT32* value) override { return get_typed<UINT32, 0>(store_, key, value); }
  HRESULT GetUINT64(refguid key, UINT64* value) override { return get_typed<UINT64, 1>(store_, key, value); }
  HRESULT GetDouble(refguid key, double* value) override { return get_typed<double, 2>(store_, key, value); }
  HRESULT GetGUID(refguid key, GUID* value) override { return get_typed<GUID, 3>(store_, key, value); }
  HRESULT GetStringLength(refguid key, UINT32* length) override {
    std::u16string s;
    if (HRESULT h = get_typed<std::u16string, 4>(store_, key, &s); failed(h)) return h;
    *length = static_cast<UINT32>(s.size());
    return s_ok;
  }
  HRESULT GetString(refguid key, LPWSTR value, UINT32 size, UINT32* length) override {
    std::u16string s;
    if (HRESULT h = get_typed<std::u16string, 4>(store_, key, &s); failed(h)) return h;
    if (length) *length = static_cast<UINT32>(s.size());
    if (!value || size < s.size() + 1) return mf_e_buffertoosmall;
    std::memcpy(value, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return s_ok;
  }
  HRESULT GetAllocatedString(refguid key, LPWSTR* value, UINT32* length) override {
    if (!value || !length) return e_pointer;
    std::u16string s;
    if (HRESULT h = get_typed<std::u16string, 4>(store_, key, &s); failed(h)) return h;
    *value = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
    std::memcpy(*value, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    *length = static_cast<UINT32>(s.size());
    return s_ok;
  }
  HRESULT GetBlobSize(refguid key, UINT32* size) override {
    std::vector<UINT8> b;
    if (HRESULT h = get_typed<std::vector<UINT8>, 5>(store_, key, &b); failed(h)) return h;
    *size = static_cast<UINT32>(b.size());
    return s_ok;
  }
  HRESULT GetBlob(refguid key, UINT8* buf, UINT32 size, UINT32* blob_size) override {
    std::vector<UINT8> b;
    if (HRESULT h = get_typed<std::vector<UINT8>, 5>(store_, key, &b); failed(h)) return h;
    if (blob_size) *blob_size = static_cast<UINT32>(b.size());
    if (size < b.size() || (!buf && !b.empty())) return mf_e_buffertoosmall;
    if (!b.empty()) std::memcpy(buf, b.data(), b.size());
    return s_ok;
  }
  HRESULT GetAllocatedBlob(refguid key, UINT8** buf, UINT32* size) override {
    if (!buf || !size) return e_pointer;
    std::vector<UINT8> b;
    if (HRESULT h = get_typed<std::vector<UINT8>, 5>(store_, key, &b); failed(h)) return h;
    *buf = static_cast<UINT8*>(CoTaskMemAlloc(b.size()));
    if (!b.empty()) std::memcpy(*buf, b.data(), b.size());
    *size = static_cast<UINT32>(b.size());
    return s_ok;
  }
  HRESULT GetUnknown(refguid key, refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    *ppv = nullptr;
    ComPtr<IUnknown> u;
    if (HRESULT h = get_typed<ComPtr<IUnknown>, 6>(store_, key, &u); failed(h)) return h;
    if (!u) return e_nointerface;
    return u->QueryInterface(riid, ppv);
  }
  HRESULT SetItem(refguid key, refpropvariant value) override {
    auto v = from_propvariant(value);
    if (!v) return mf_e_invalidtype;
    return store_.set(key, std::move(*v));
  }
  HRESULT DeleteItem(refguid key) override {
    store_.erase(key);
    return s_ok;
  }
  HRESULT DeleteAllItems() override {
    store_.clear();
    return s_ok;
  }
  HRESULT SetUINT32(refguid key, UINT32 value) override { return store_.set(key, value); }
  HRESULT SetUINT64(refguid key, UINT64 value) override { return store_.set(key, value); }
  HRESULT SetDouble(refguid key, double value) override { return store_.set(key, value); }
  HRESULT SetGUID(refguid key, refguid value) override { return store_.set(key, GUID(value)); }
  HRESULT SetString(refguid key, LPCWSTR value) override {
    if (!value) return e_pointer;
    return store_.set(key, std::u16string(value));
  }
  HRESULT SetBlob(refguid key, const UINT8* buf, UINT32 size) override {
    if (!buf && size) return e_pointer;
    return store_.set(key, buf ? std::vector<UINT8>(buf, buf + size) : std::vector<UINT8>{});
  }
  HRESULT SetUnknown(refguid key, IUnknown* unknown) override {
    return store_.set(key, ComPtr<IUnknown>(unknown));
  }
  HRESULT LockStore() override {
    store_.lock_mutex().lock();
    return s_ok;
  }
  HRESULT UnlockStore() override {
    store_.lock_mutex().unlock();
    return s_ok;
  }
  HRESULT GetCount(UINT32* count) override {
    if (!count) return e_pointer;
    *count = static_cast<UINT32>(store_.items().size());
    return s_ok;
  }
  HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    auto items = store_.items();
    if (index >= items.size()) return e_invalidarg;
    if (key) *key = items[index].first;
    if (value) to_propvariant(items[index].second, value);
    return s_ok;
  }
  HRESULT CopyAllItems(IMFAttributes* dest) override {
    if (!dest) return e_pointer;
    dest->DeleteAllItems();
    for (const auto& [k, v] : store_.items()) {
      PROPVARIANT pv;
      to_propvariant(v, &pv);
      HRESULT h = dest->SetItem(k, pv);
      PropVariantClear(&pv);
      if (failed(h)) return h;
    }
    return s_ok;
  }

 protected:
  Store store_;
};

class Attributes final : public AttributesImpl<IMFAttributes> {
 public:
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAttributes>) return give(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  MW_COM_REFCOUNT
};

// ---- events and the event queue -------------------------------------------------------------

class MediaEvent final : public AttributesImpl<IMFMediaEvent> {
 public:
  MediaEvent(MediaEventType type, const GUID& ext, HRESULT status, const PROPVARIANT* value)
      : type_(type), ext_(ext), status_(status) {
    if (value) PropVariantCopy(&value_, value);
  }
  ~MediaEvent() { PropVariantClear(&value_); }

  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAttributes> || riid == iid_of<IMFMediaEvent>) {
      return give(this, ppv);
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetType(MediaEventType* type) override {
    if (!type) return e_pointer;
    *type = type_;
    return s_ok;
  }
  HRESULT GetExtendedType(GUID* type) override {
    if (!type) return e_pointer;
    *type = ext_;
    return s_ok;
  }
  HRESULT GetStatus(HRESULT* status) override {
    if (!status) return e_pointer;
    *status = status_;
    return s_ok;
  }
  HRESULT GetValue(PROPVARIANT* value) override {
    if (!value) return e_pointer;
    return PropVariantCopy(value, &value_);
  }
  MW_COM_REFCOUNT

 private:
  MediaEventType type_;
  GUID ext_;
  HRESULT status_;
  PROPVARIANT value_;
};

class AsyncResult final : public IMFAsyncResult {
 public:
  AsyncResult(IUnknown* object, IUnknown* state) : object_(object), state_(state) {}
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAsyncResult>) return give(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetState(IUnknown** state) override {
    if (!state) return e_pointer;
    *state = ComPtr<IUnknown>(state_).detach();
    return *state ? s_ok : e_pointer;
  }
  HRESULT GetStatus() override { return status_; }
  HRESULT SetStatus(HRESULT status) override {
    status_ = status;
    return s_ok;
  }
  HRESULT GetObject(IUnknown** object) override {
    if (!object) return e_pointer;
    *object = ComPtr<IUnknown>(object_.get()).detach();
    return *object ? s_ok : e_pointer;
  }
  IUnknown* GetStateNoAddRef() override { return state_.get(); }
  MW_COM_REFCOUNT

 private:
  ComPtr<IUnknown> object_;
  ComPtr<IUnknown> state_;
  HRESULT status_ = s_ok;
};

class EventQueue final : public IMFMediaEventQueue {
 public:
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFMediaEventQueue>) return give(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }

  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override {
    if (!event) return e_pointer;
    std::unique_lock lock(mutex_);
    if (shut_down_) return mf_e_shutdown;
    if (pending_) return mf_e_multiple_begin;
    if (events_.empty() && (flags & mf_event_flag_no_wait)) return mf_e_no_events_available;
    ++waiters_;
    changed_.wait(lock, [&] { return shut_down_ || !events_.empty(); });
    --waiters_;
    if (shut_down_) return mf_e_shutdown;
    *event = events_.front().detach();
    events_.pop_front();
    return s_ok;
  }

  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    if (!callback) return e_pointer;
    std::unique_lock lock(mutex_);
    if (shut_down_) return mf_e_shutdown;
    if (pending_) return mf_e_multiple_begin;
    pending_ = ComPtr<IMFAsyncCallback>(callback);
    pending_state_ = ComPtr<IUnknown>(state);
    dispatch(lock);
    return s_ok;
  }

  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    if (!result || !event) return e_pointer;
    *event = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (shut_down_) return mf_e_shutdown;
    }
    ComPtr<IUnknown> object;
    if (HRESULT h = result->GetObject(object.put()); failed(h)) return h;
    return object->QueryInterface(iid_of<IMFMediaEvent>, reinterpret_cast<void**>(event));
  }

  HRESULT QueueEvent(IMFMediaEvent* event) override {
    if (!event) return e_pointer;
    std::unique_lock lock(mutex_);
    if (shut_down_) return mf_e_shutdown;
    events_.push_back(ComPtr<IMFMediaEvent>(event));
    changed_.notify_one();
    dispatch(lock);
    return s_ok;
  }

  HRESULT QueueEventParamVar(MediaEventType met, refguid ext, HRESULT status,
                             const PROPVARIANT* value) override {
    if (auto h = gate("QueueEventParamVar")) return *h;
    auto* e = new (std::nothrow) MediaEvent(met, ext, status, value);
    if (!e) return e_outofmemory;
    HRESULT h = QueueEvent(e);
    e->Release();
    return h;
  }

  HRESULT QueueEventParamUnk(MediaEventType met, refguid ext, HRESULT status,
                             IUnknown* unk) override {
    if (auto h = gate("QueueEventParamUnk")) return *h;
    PROPVARIANT pv;
    pv.vt = VT_UNKNOWN;
    pv.punkVal = unk;
    auto* e = new (std::nothrow) MediaEvent(met, ext, status, unk ? &pv : nullptr);
    if (!e) return e_outofmemory;
    HRESULT h = QueueEvent(e);
    e->Release();
    return h;
  }

  HRESULT Shutdown() override {
    std::lock_guard lock(mutex_);
    if (shut_down_) return mf_e_shutdown;
    shut_down_ = true;
    events_.clear();
    pending_.reset();
    pending_state_.reset();
    changed_.notify_all();
    return s_ok;
  }
  MW_COM_REFCOUNT

 private:
  // Hands the oldest event to a pending BeginGetEvent; the callback runs without the lock.
  void dispatch(std::unique_lock<std::mutex>& lock) {
    if (!pending_ || events_.empty() || waiters_ > 0) return;
    ComPtr<IMFMediaEvent> event = std::move(events_.front());
    events_.pop_front();
    ComPtr<IMFAsyncCallback> callback = std::move(pending_);
    ComPtr<IUnknown> state = std::move(pending_state_);
    lock.unlock();
    auto* result = new AsyncResult(event.get(), state.get());
    callback->Invoke(result);
    result->Release();
    lock.lock();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ComPtr<IMFMediaEvent>> events_;
  ComPtr<IMFAsyncCallback> pending_;
  ComPtr<IUnknown> pending_state_;
  int waiters_ = 0;
  bool shut_down_ = false;
};

// ---- media types and descriptors ------------------------------------------------------------

class MediaType final : public AttributesImpl<IMFMediaType> {
 public:
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAttributes> || riid == iid_of<IMFMediaType>) {
      return give(this, ppv);
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetMajorType(GUID* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }
  MW_COM_REFCOUNT
};

class StreamDescriptor;

class MediaTypeHandler final : public IMFMediaTypeHandler {
 public:
  explicit MediaTypeHandler(StreamDescriptor* owner);
  ~MediaTypeHandler();
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFMediaTypeHandler>) return give(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetMediaTypeCount(DWORD* count) override;
  HRESULT GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override;
  HRESULT SetCurrentMediaType(IMFMediaType* type) override;
  HRESULT GetCurrentMediaType(IMFMediaType** type) override;
  HRESULT GetMajorType(GUID* major) override;
  MW_COM_REFCOUNT

 private:
  StreamDescriptor* owner_;
};

class StreamDescriptor final : public AttributesImpl<IMFStreamDescriptor> {
 public:
  StreamDescriptor(DWORD id, std::vector<ComPtr<IMFMediaType>> types)
      : id_(id), types_(std::move(types)) {}
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAttributes> ||
        riid == iid_of<IMFStreamDescriptor>) {
      return give(this, ppv);
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetStreamIdentifier(DWORD* id) override {
    if (!id) return e_pointer;
    *id = id_;
    return s_ok;
  }
  HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) override {
    if (!handler) return e_pointer;
    if (auto h = gate("GetMediaTypeHandler")) return *h;
    *handler = new MediaTypeHandler(this);
    return s_ok;
  }
  MW_COM_REFCOUNT

  std::mutex mutex;
  const DWORD id_;
  const std::vector<ComPtr<IMFMediaType>> types_;
  ComPtr<IMFMediaType> current;
};

MediaTypeHandler::MediaTypeHandler(StreamDescriptor* owner) : owner_(owner) { owner_->AddRef(); }
MediaTypeHandler::~MediaTypeHandler() { owner_->Release(); }
HRESULT MediaTypeHandler::GetMediaTypeCount(DWORD* count) {
  if (!count) return e_pointer;
  *count = static_cast<DWORD>(owner_->types_.size());
  return s_ok;
}
HRESULT MediaTypeHandler::GetMediaTypeByIndex(DWORD index, IMFMediaType** type) {
  if (!type) return e_pointer;
  if (index >= owner_->types_.size()) return MF_E_NO_MORE_TYPES_STAND_IN;
  *type = ComPtr<IMFMediaType>(owner_->types_[index].get()).detach();
  return s_ok;
}
HRESULT MediaTypeHandler::SetCurrentMediaType(IMFMediaType* type) {
  if (!type) return e_pointer;
  if (auto h = gate("SetCurrentMediaType")) return *h;
  std::lock_guard lock(owner_->mutex);
  owner_->current = ComPtr<IMFMediaType>(type);
  return s_ok;
}
HRESULT MediaTypeHandler::GetCurrentMediaType(IMFMediaType** type) {
  if (!type) return e_pointer;
  std::lock_guard lock(owner_->mutex);
  if (!owner_->current) return mf_e_not_initialized;
  *type = ComPtr<IMFMediaType>(owner_->current.get()).detach();
  return s_ok;
}
HRESULT MediaTypeHandler::GetMajorType(GUID* major) {
  if (!major) return e_pointer;
  if (owner_->types_.empty()) return mf_e_not_initialized;
  return owner_->types_[0]->GetMajorType(major);
}

class PresentationDescriptor final : public AttributesImpl<IMFPresentationDescriptor> {
 public:
  explicit PresentationDescriptor(std::vector<ComPtr<IMFStreamDescriptor>> streams)
      : streams_(std::move(streams)), selected_(streams_.size(), false) {}
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAttributes> ||
        riid == iid_of<IMFPresentationDescriptor>) {
      return give(this, ppv);
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetStreamDescriptorCount(DWORD* count) override {
    if (!count) return e_pointer;
    *count = static_cast<DWORD>(streams_.size());
    return s_ok;
  }
  HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                     IMFStreamDescriptor** descriptor) override {
    if (!selected || !descriptor) return e_pointer;
    if (index >= streams_.size()) return e_invalidarg;
    std::lock_guard lock(mutex_);
    *selected = selected_[index] ? bool_true : bool_false;
    *descriptor = ComPtr<IMFStreamDescriptor>(streams_[index].get()).detach();
    return s_ok;
  }
  HRESULT SelectStream(DWORD index) override { return select(index, true); }
  HRESULT DeselectStream(DWORD index) override { return select(index, false); }
  HRESULT Clone(IMFPresentationDescriptor** copy) override {
    if (!copy) return e_pointer;
    if (auto h = gate("IMFPresentationDescriptor::Clone")) return *h;
    auto* c = new PresentationDescriptor(streams_);
    {
      std::lock_guard lock(mutex_);
      c->selected_ = selected_;
    }
    CopyAllItems(c);
    *copy = c;
    return s_ok;
  }
  MW_COM_REFCOUNT

 private:
  HRESULT select(DWORD index, bool on) {
    if (auto h = gate(on ? "SelectStream" : "DeselectStream")) return *h;
    if (index >= streams_.size()) return e_invalidarg;
    std::lock_guard lock(mutex_);
    selected_[index] = on;
    return s_ok;
  }
  std::mutex mutex_;
  const std::vector<ComPtr<IMFStreamDescriptor>> streams_;
  std::vector<bool> selected_;
};

// ---- buffers and samples --------------------------------------------------------------------

class MemoryBuffer final : public IMFMediaBuffer {
 public:
  explicit MemoryBuffer(DWORD max) : bytes_(max) {}
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFMediaBuffer>) return give(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT Lock(BYTE** buffer, DWORD* max_length, DWORD* current_length) override {
    if (!buffer) return e_pointer;
    if (auto h = gate("IMFMediaBuffer::Lock")) return *h;
    *buffer = bytes_.data();
    if (max_length) *max_length = static_cast<DWORD>(bytes_.size());
    if (current_length) *current_length = current_;
    return s_ok;
  }
  HRESULT Unlock() override { return s_ok; }
  HRESULT GetCurrentLength(DWORD* length) override {
    if (!length) return e_pointer;
    *length = current_;
    return s_ok;
  }
  HRESULT SetCurrentLength(DWORD length) override {
    if (length > bytes_.size()) return e_invalidarg;
    current_ = length;
    return s_ok;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return e_pointer;
    *length = static_cast<DWORD>(bytes_.size());
    return s_ok;
  }
  MW_COM_REFCOUNT

 private:
  std::vector<BYTE> bytes_;
  std::atomic<DWORD> current_{0};
};

class Sample final : public AttributesImpl<IMFSample> {
 public:
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFAttributes> || riid == iid_of<IMFSample>) {
      return give(this, ppv);
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetSampleTime(LONGLONG* time) override {
    if (!time) return e_pointer;
    std::lock_guard lock(mutex_);
    if (!time_) return MF_E_NO_SAMPLE_TIMESTAMP_STAND_IN;
    *time = *time_;
    return s_ok;
  }
  HRESULT SetSampleTime(LONGLONG time) override {
    std::lock_guard lock(mutex_);
    time_ = time;
    return s_ok;
  }
  HRESULT GetSampleDuration(LONGLONG* duration) override {
    if (!duration) return e_pointer;
    std::lock_guard lock(mutex_);
    if (!duration_) return MF_E_NO_SAMPLE_DURATION_STAND_IN;
    *duration = *duration_;
    return s_ok;
  }
  HRESULT SetSampleDuration(LONGLONG duration) override {
    std::lock_guard lock(mutex_);
    duration_ = duration;
    return s_ok;
  }
  HRESULT GetBufferCount(DWORD* count) override {
    if (!count) return e_pointer;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(buffers_.size());
    return s_ok;
  }
  HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (!buffer) return e_pointer;
    std::lock_guard lock(mutex_);
    if (index >= buffers_.size()) return e_invalidarg;
    *buffer = ComPtr<IMFMediaBuffer>(buffers_[index].get()).detach();
    return s_ok;
  }
  HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return e_pointer;
    if (auto h = gate("IMFSample::AddBuffer")) return *h;
    std::lock_guard lock(mutex_);
    buffers_.push_back(ComPtr<IMFMediaBuffer>(buffer));
    return s_ok;
  }
  HRESULT GetTotalLength(DWORD* length) override {
    if (!length) return e_pointer;
    std::lock_guard lock(mutex_);
    DWORD total = 0;
    for (const auto& b : buffers_) {
      DWORD n = 0;
      b->GetCurrentLength(&n);
      total += n;
    }
    *length = total;
    return s_ok;
  }
  MW_COM_REFCOUNT

 private:
  static constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP_STAND_IN = hr(0xC00D36C7);
  static constexpr HRESULT MF_E_NO_SAMPLE_DURATION_STAND_IN = hr(0xC00D36C8);
  std::mutex mutex_;
  std::optional<LONGLONG> time_, duration_;
  std::vector<ComPtr<IMFMediaBuffer>> buffers_;
};

// ---- sensor profiles ------------------------------------------------------------------------

class SensorProfile final : public IMFSensorProfile {
 public:
  SensorProfile(const GUID& type, UINT32 index) : type_(type), index_(index) {}
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFSensorProfile>) return give(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetProfileId(SENSORPROFILEID* id) override {
    if (!id) return e_pointer;
    id->Type = type_;
    id->Index = index_;
    id->Unused = 0;
    return s_ok;
  }
  HRESULT AddProfileFilter(UINT32 stream_id, LPCWSTR filter) override {
    if (!filter) return e_invalidarg;
    if (auto h = gate("AddProfileFilter")) return *h;
    std::lock_guard lock(mutex_);
    filters_.emplace_back(stream_id, detail::utf16_to_utf8_lossy(filter));
    return s_ok;
  }
  std::vector<std::pair<UINT32, std::string>> filters() {
    std::lock_guard lock(mutex_);
    return filters_;
  }
  MW_COM_REFCOUNT

 private:
  GUID type_;
  UINT32 index_;
  std::mutex mutex_;
  std::vector<std::pair<UINT32, std::string>> filters_;
};

class SensorProfileCollection final : public IMFSensorProfileCollection {
 public:
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFSensorProfileCollection>) {
      return give(this, ppv);
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  DWORD GetProfileCount() override {
    std::lock_guard lock(mutex_);
    return static_cast<DWORD>(profiles_.size());
  }
  HRESULT GetProfile(DWORD index, IMFSensorProfile** profile) override {
    if (!profile) return e_pointer;
    std::lock_guard lock(mutex_);
    if (index >= profiles_.size()) return e_invalidarg;
    *profile = ComPtr<IMFSensorProfile>(profiles_[index].get()).detach();
    return s_ok;
  }
  HRESULT AddProfile(IMFSensorProfile* profile) override {
    if (!profile) return e_invalidarg;
    if (auto h = gate("AddProfile")) return *h;
    std::lock_guard lock(mutex_);
    profiles_.push_back(ComPtr<IMFSensorProfile>(profile));
    return s_ok;
  }
  MW_COM_REFCOUNT

 private:
  std::mutex mutex_;
  std::vector<ComPtr<IMFSensorProfile>> profiles_;
};

// ---- virtual camera -------------------------------------------------------------------------

// A camera records what is done with it on the machine it was made on, which it keeps alive.
class VirtualCamera final : public IMFVirtualCamera {
 public:
  using Record = MediaFoundationState::VirtualCamera;
  VirtualCamera(std::shared_ptr<Machine> machine, std::size_t index)
      : machine_(std::move(machine)), index_(index) {}
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFVirtualCamera>) return give(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT Start(IMFAsyncCallback*) override {
    return record("IMFVirtualCamera::Start", &Record::started, true);
  }
  HRESULT Stop() override { return record("IMFVirtualCamera::Stop", &Record::started, false); }
  HRESULT Remove() override { return record("IMFVirtualCamera::Remove", &Record::removed, true); }
  HRESULT Shutdown() override {
    return record("IMFVirtualCamera::Shutdown", &Record::shut_down, true);
  }
  MW_COM_REFCOUNT

 private:
  HRESULT record(std::string_view call, bool Record::*flag, bool value) {
    if (auto code = detail::enter_call(*machine_, call)) return hr(*code);
    machine_->media_foundation.with([&](MediaFoundationState& s) { s.cameras.at(index_).*flag = value; });
    return s_ok;
  }
  std::shared_ptr<Machine> machine_;
  std::size_t index_;
};

template <class Iface, class Impl, class... Args>
HRESULT make(std::string_view call, Iface** out, Args&&... args) {
  if (!out) return e_pointer;
  *out = nullptr;
  if (auto h = gate(call)) return *h;
  auto* p = new (std::nothrow) Impl(std::forward<Args>(args)...);
  if (!p) return e_outofmemory;
  *out = p;
  return s_ok;
}

}  // namespace

HRESULT MFStartup(ULONG version, DWORD flags) {
  detail::process_record().mf_startup.with([&](ProcessRecord::MfStartup& r) {
    ++r.calls;
    r.version = version;
    r.flags = flags;
  });
  if (auto h = gate("MFStartup")) return *h;
  return s_ok;
}

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) {
  return make<IMFAttributes, Attributes>("MFCreateAttributes", attributes);
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue) {
  return make<IMFMediaEventQueue, EventQueue>("MFCreateEventQueue", queue);
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
  return make<IMFMediaType, MediaType>("MFCreateMediaType", type);
}

HRESULT MFCreateStreamDescriptor(DWORD stream_id, DWORD type_count, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor) {
  if (!descriptor || (type_count && !types)) return e_pointer;
  if (type_count == 0) return e_invalidarg;
  std::vector<ComPtr<IMFMediaType>> list;
  for (DWORD i = 0; i < type_count; ++i) {
    if (!types[i]) return e_pointer;
    list.emplace_back(types[i]);
  }
  return make<IMFStreamDescriptor, StreamDescriptor>("MFCreateStreamDescriptor", descriptor,
                                                     stream_id, std::move(list));
}

HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** presentation) {
  if (!presentation || (count && !descriptors)) return e_pointer;
  std::vector<ComPtr<IMFStreamDescriptor>> list;
  for (DWORD i = 0; i < count; ++i) {
    if (!descriptors[i]) return e_pointer;
    list.emplace_back(descriptors[i]);
  }
  return make<IMFPresentationDescriptor, PresentationDescriptor>("MFCreatePresentationDescriptor",
                                                                 presentation, std::move(list));
}

HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** buffer) {
  return make<IMFMediaBuffer, MemoryBuffer>("MFCreateMemoryBuffer", buffer, max_length);
}

HRESULT MFCreateSample(IMFSample** sample) {
  return make<IMFSample, Sample>("MFCreateSample", sample);
}

HRESULT MFCreateSensorProfile(refguid profile_type, UINT32 profile_index, LPCWSTR,
                              IMFSensorProfile** profile) {
  return make<IMFSensorProfile, SensorProfile>("MFCreateSensorProfile", profile, profile_type,
                                               profile_index);
}

HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection) {
  return make<IMFSensorProfileCollection, SensorProfileCollection>(
      "MFCreateSensorProfileCollection", collection);
}

LONGLONG MFGetSystemTime() {
  const auto pinned = detail::current_machine()->media_foundation.with(
      [](MediaFoundationState& s) { return s.pinned_time; });
  if (pinned) return *pinned;
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

HRESULT MFIsVirtualCameraTypeSupported(__MFVirtualCameraType type, BOOL* supported) {
  if (!supported) return e_pointer;
  if (auto h = gate("MFIsVirtualCameraTypeSupported")) return *h;
  *supported = type == MFVirtualCameraType_SoftwareCameraSource ? bool_true : bool_false;
  return s_ok;
}

HRESULT MFCreateVirtualCamera(__MFVirtualCameraType type, __MFVirtualCameraLifetime lifetime,
                              __MFVirtualCameraAccess access, LPCWSTR friendly_name,
                              LPCWSTR source_id, const GUID*, ULONG, IMFVirtualCamera** camera) {
  if (!camera || !friendly_name || !source_id) return e_pointer;
  *camera = nullptr;
  if (auto h = gate("MFCreateVirtualCamera")) return *h;
  if (type != MFVirtualCameraType_SoftwareCameraSource) return e_invalidarg;
  const auto machine = detail::current_machine();
  const std::size_t index = machine->media_foundation.with([&](MediaFoundationState& s) {
    s.cameras.push_back({detail::utf16_to_utf8_lossy(friendly_name),
                         detail::utf16_to_utf8_lossy(source_id), lifetime, access});
    return s.cameras.size() - 1;
  });
  *camera = new VirtualCamera(machine, index);
  return s_ok;
}

namespace detail {

std::vector<std::pair<UINT32, std::string>> sensor_profile_filters(IMFSensorProfile* profile) {
  if (!profile) return {};
  return static_cast<SensorProfile*>(profile)->filters();
}

}  // namespace detail
}  // namespace mw::win
