#include <cstring>

#include <fmt/format.h>

#include "objects.hpp"

namespace mw::vcam_source::detail {

Stream::Stream(std::shared_ptr<SourceFlags> flags, ComPtr<IMFAttributes> attributes,
               ComPtr<IMFStreamDescriptor> descriptor, std::unique_ptr<StreamFeed> feed,
               std::shared_ptr<SourceLinks> links)
    : AttributeForwarder(std::move(attributes)),
      flags_(std::move(flags)),
      descriptor_(std::move(descriptor)),
      feed_(std::move(feed)),
      links_(std::move(links)) {}

Stream::~Stream() = default;

void* Stream::own_interface(refiid riid) {
  if (riid == iid_of<IMFMediaStream2> || riid == iid_of<IMFMediaStream> ||
      riid == iid_of<IMFMediaEventGenerator>) {
    return static_cast<IMFMediaStream2*>(this);
  }
  if (riid == iid_of<IMFAttributes>) return static_cast<IMFAttributes*>(this);
  if (riid == iid_of<IKsControl>) return static_cast<IKsControl*>(this);
  return nullptr;
}

HRESULT Stream::GetEvent(DWORD flags, IMFMediaEvent** event) {
  if (flags_->shut_down) return mf_e_shutdown;
  return feed_->queue->GetEvent(flags, event);
}

HRESULT Stream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  if (flags_->shut_down) return mf_e_shutdown;
  if (!callback) return e_pointer;
  return feed_->queue->BeginGetEvent(callback, state);
}

HRESULT Stream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  if (!result) return e_pointer;
  return feed_->queue->EndGetEvent(result, event);
}

HRESULT Stream::QueueEvent(MediaEventType met, refguid ext, HRESULT status,
                           const PROPVARIANT* value) {
  return feed_->queue->QueueEventParamVar(met, ext, status, value);
}

HRESULT Stream::GetMediaSource(IMFMediaSource** source) {
  if (!source) return e_pointer;
  ComPtr<IMFMediaSource> s = links_->get_source();
  if (!s) return mf_e_shutdown;
  *source = s.detach();
  return s_ok;
}

HRESULT Stream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (!descriptor) return e_pointer;
  *descriptor = ComPtr<IMFStreamDescriptor>(descriptor_.get()).detach();
  return s_ok;
}

HRESULT Stream::RequestSample(IUnknown* token) { return feed_once(token); }

HRESULT Stream::SetStreamState(MF_STREAM_STATE value) {
  vcam_log(fmt::format("Stream::SetStreamState {}", static_cast<std::int32_t>(value)));
  if (flags_->shut_down) return mf_e_shutdown;
  std::uint32_t current = state_.load();
  MediaEventType event = MEUnknown;
  switch (value) {
    case MF_STREAM_STATE_STOPPED:
      if (current == MF_STREAM_STATE_STOPPED) return s_ok;
      event = MEStreamStopped;
      break;
    case MF_STREAM_STATE_PAUSED:
      if (current == MF_STREAM_STATE_STOPPED) return mf_e_invalid_state_transition;
      if (current == MF_STREAM_STATE_PAUSED) return s_ok;
      state_ = MF_STREAM_STATE_PAUSED;
      return s_ok;
    case MF_STREAM_STATE_RUNNING:
      if (current == MF_STREAM_STATE_RUNNING) return s_ok;
      feed_->last_sample_time = 0;
      event = MEStreamStarted;
      break;
    default: return mf_e_invalid_state_transition;
  }
  state_ = value;
  PROPVARIANT empty{};
  return feed_->queue->QueueEventParamVar(event, guid_null, s_ok, &empty);
}

HRESULT Stream::GetStreamState(MF_STREAM_STATE* value) {
  if (!value) return e_pointer;
  *value = static_cast<MF_STREAM_STATE>(state_.load());
  return s_ok;
}

HRESULT Stream::feed_once(IUnknown* token) {
  if (flags_->shut_down) return mf_e_shutdown;
  std::optional<vcam::RingFrame> frame;
  {
    std::lock_guard lock(feed_->ring_mutex);
    if (!feed_->ring) {
      feed_->ring = vcam::open_frame_ring();
      vcam_log(fmt::format("feed_once: ring open -> {} path={}", bool_text(feed_->ring.has_value()),
                           vcam::camera_ring_path().value_or("(none)").string()));
    }
    if (feed_->ring) frame = vcam::read_ring_frame(*feed_->ring);
  }
  if (!frame) {
    vcam_log("feed_once -> no frame in ring");
    return s_ok;
  }

  std::vector<std::uint8_t> scaled;
  const std::vector<std::uint8_t>* bytes = &frame->pixels;
  if (frame->width != feed_->width || frame->height != feed_->height) {
    vcam_log(fmt::format("feed_once -> resampling {}x{} onto the negotiated {}x{}", frame->width,
                         frame->height, feed_->width, feed_->height));
    scaled = vcam::scale_bgra(frame->pixels, frame->width, frame->height, feed_->width,
                              feed_->height);
    bytes = &scaled;
  }
  if (bytes->empty()) {
    vcam_log("feed_once -> resample produced no pixels");
    return s_ok;
  }

  const auto size = static_cast<DWORD>(bytes->size());
  ComPtr<IMFMediaBuffer> buffer;
  if (HRESULT h = MFCreateMemoryBuffer(size, buffer.put()); failed(h)) return h;
  BYTE* data = nullptr;
  if (HRESULT h = buffer->Lock(&data, nullptr, nullptr); failed(h)) return h;
  std::memcpy(data, bytes->data(), bytes->size());
  buffer->Unlock();
  if (HRESULT h = buffer->SetCurrentLength(size); failed(h)) return h;

  const std::uint32_t fps = frame->fps == 0 ? 1 : frame->fps;
  const LONGLONG duration = std::uint32_t{10'000'000} / fps;

  ComPtr<IMFSample> sample;
  if (HRESULT h = MFCreateSample(sample.put()); failed(h)) return h;
  if (HRESULT h = sample->AddBuffer(buffer.get()); failed(h)) return h;

  const LONGLONG now = MFGetSystemTime();
  const LONGLONG last = feed_->last_sample_time.load();
  const LONGLONG time = now > last ? now : last + duration;
  feed_->last_sample_time = time;

  if (HRESULT h = sample->SetSampleTime(time); failed(h)) return h;
  if (HRESULT h = sample->SetSampleDuration(duration); failed(h)) return h;
  if (token) {
    if (HRESULT h = sample->SetUnknown(MFSampleExtension_Token, token); failed(h)) return h;
  }
  ComPtr<IUnknown> unk;
  if (HRESULT h = sample->QueryInterface(iid_of<IUnknown>, unk.put_void()); failed(h)) return h;
  if (HRESULT h = feed_->queue->QueueEventParamUnk(MEMediaSample, guid_null, s_ok, unk.get());
      failed(h)) {
    return h;
  }
  vcam_log(fmt::format("feed_once -> queued MEMediaSample frame_seq={}", frame->sequence));
  return s_ok;
}

}  // namespace mw::vcam_source::detail
