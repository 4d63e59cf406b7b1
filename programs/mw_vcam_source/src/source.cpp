#include <fmt/format.h>

#include "objects.hpp"

namespace mw::vcam_source::detail {

HRESULT WeakReference::QueryInterface(refiid riid, void** ppv) {
  if (!ppv) return e_pointer;
  if (riid == iid_of<IUnknown> || riid == iid_of<IWeakReference>) {
    AddRef();
    *ppv = static_cast<IWeakReference*>(this);
    return s_ok;
  }
  *ppv = nullptr;
  return e_nointerface;
}

HRESULT WeakReference::Resolve(refiid riid, IInspectable** object) {
  if (!object) return e_pointer;
  *object = nullptr;
  IInspectable* strong = nullptr;
  {
    std::lock_guard lock(target_->mutex);
    if (target_->object && target_->try_add_ref(target_->object)) strong = target_->object;
  }
  if (!strong) return s_ok;  // gone: a null object, as weak references answer
  HRESULT h = strong->QueryInterface(riid, reinterpret_cast<void**>(object));
  strong->Release();  // outside the lock: this may be the last reference
  return h;
}

Source::Source(std::shared_ptr<SourceFlags> flags, ComPtr<IMFAttributes> attributes,
               ComPtr<IMFMediaEventQueue> queue, std::shared_ptr<SourceLinks> links,
               ComPtr<IMFMediaStream2> stream, ComPtr<IMFPresentationDescriptor> descriptor)
    : AttributeForwarder(std::move(attributes)),
      flags_(std::move(flags)),
      queue_(std::move(queue)),
      links_(std::move(links)),
      stream_(std::move(stream)),
      descriptor_(std::move(descriptor)) {}

Source::~Source() {
  // The stream's attributes slot points at the stream itself; nobody reads it once the
  // source is gone, and keeping it would keep the stream alive forever.
  std::lock_guard lock(links_->stream_attributes_mutex);
  links_->stream_attributes.reset();
}

void* Source::own_interface(refiid riid) {
  if (riid == iid_of<IMFMediaSourceEx> || riid == iid_of<IMFMediaSource> ||
      riid == iid_of<IMFMediaEventGenerator>) {
    return static_cast<IMFMediaSourceEx*>(this);
  }
  if (riid == iid_of<IMFAttributes>) return static_cast<IMFAttributes*>(this);
  if (riid == iid_of<IMFGetService>) return static_cast<IMFGetService*>(this);
  if (riid == iid_of<IKsControl>) return static_cast<IKsControl*>(this);
  if (riid == iid_of<IMFSampleAllocatorControl>) return static_cast<IMFSampleAllocatorControl*>(this);
  return nullptr;
}

HRESULT Source::GetEvent(DWORD flags, IMFMediaEvent** event) {
  if (flags_->shut_down) return mf_e_shutdown;
  return queue_->GetEvent(flags, event);
}

HRESULT Source::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  if (flags_->shut_down) return mf_e_shutdown;
  if (!callback) return e_pointer;
  return queue_->BeginGetEvent(callback, state);
}

HRESULT Source::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  if (!result) return e_pointer;
  return queue_->EndGetEvent(result, event);
}

HRESULT Source::QueueEvent(MediaEventType met, refguid ext, HRESULT status,
                           const PROPVARIANT* value) {
  return queue_->QueueEventParamVar(met, ext, status, value);
}

HRESULT Source::GetCharacteristics(DWORD* characteristics) {
  if (!characteristics) return e_pointer;
  *characteristics = MFMEDIASOURCE_IS_LIVE;
  return s_ok;
}

HRESULT Source::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
  if (!descriptor) return e_pointer;
  ComPtr<IMFPresentationDescriptor> stored;
  {
    std::lock_guard lock(descriptor_mutex_);
    stored = descriptor_;
  }
  if (!stored) return mf_e_shutdown;
  return stored->Clone(descriptor);
}

HRESULT Source::Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                      const PROPVARIANT* start_position) {
  vcam_log(fmt::format("Source::Start pd_null={} timefmt_null={} startpos_null={}",
                       bool_text(!descriptor), bool_text(!time_format), bool_text(!start_position)));
  if (flags_->shut_down) return mf_e_shutdown;
  if (time_format && *time_format != guid_null) return e_invalidarg;
  ComPtr<IMFMediaStream2> stream;
  {
    std::lock_guard lock(stream_mutex_);
    stream = stream_;
  }
  PROPVARIANT empty{};
  if (HRESULT h = queue_->QueueEventParamVar(MESourceStarted, guid_null, s_ok, &empty); failed(h)) {
    return h;
  }
  if (!stream) return s_ok;
  ComPtr<IUnknown> unk;
  if (HRESULT h = stream->QueryInterface(iid_of<IUnknown>, unk.put_void()); failed(h)) return h;
  if (HRESULT h = queue_->QueueEventParamUnk(MENewStream, guid_null, s_ok, unk.get()); failed(h)) {
    return h;
  }
  (void)stream->SetStreamState(MF_STREAM_STATE_RUNNING);
  return s_ok;
}

HRESULT Source::Stop() {
  vcam_log("Source::Stop");
  PROPVARIANT empty{};
  return queue_->QueueEventParamVar(MESourceStopped, guid_null, s_ok, &empty);
}

HRESULT Source::Pause() { return mf_e_invalid_state_transition; }

HRESULT Source::Shutdown() {
  vcam_log("Source::Shutdown");
  flags_->shut_down = true;
  (void)queue_->Shutdown();
  release_self_link();
  return s_ok;
}

void Source::release_self_link() {
  ComPtr<IMFMediaSource> self;
  {
    std::lock_guard lock(links_->source_mutex);
    self = std::move(links_->source);
  }
  // `self` is released here, outside the lock; the caller still holds a reference.
}

HRESULT Source::GetSourceAttributes(IMFAttributes** attributes) {
  if (!attributes) return e_pointer;
  AddRef();
  *attributes = static_cast<IMFAttributes*>(this);
  return s_ok;
}

HRESULT Source::GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) {
  if (!attributes) return e_pointer;
  if (stream_id != 0) return e_invalidarg;
  ComPtr<IMFAttributes> a = links_->get_stream_attributes();
  if (!a) return e_invalidarg;
  *attributes = a.detach();
  return s_ok;
}

HRESULT Source::SetD3DManager(IUnknown*) { return s_ok; }

HRESULT Source::GetService(refguid, refiid, void** ppv) {
  if (ppv) *ppv = nullptr;
  return mf_e_unsupported_service;
}

HRESULT Source::SetDefaultAllocator(DWORD, IUnknown*) { return s_ok; }

HRESULT Source::GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id,
                                  MFSampleAllocatorUsage* usage) {
  if (input_stream_id) *input_stream_id = output_stream_id;
  if (usage) *usage = MFSampleAllocatorUsage_UsesProvidedAllocator;
  return s_ok;
}

}  // namespace mw::vcam_source::detail
