#include <thread>

#include <fmt/format.h>

#include "objects.hpp"

namespace mw::vcam_source {

using namespace mw::win;

namespace {

std::mutex g_timing_mutex;
BuildTiming g_timing;

struct VideoFormat {
  std::uint32_t width = kDefaultWidth;
  std::uint32_t height = kDefaultHeight;
  std::uint32_t fps = kDefaultFps;
};

UINT64 pack(std::uint32_t high, std::uint32_t low) { return (UINT64{high} << 32) | low; }

// Waits for the main program to write a usable ring header; the reader of the last attempt
// (open or not) goes to the stream.
VideoFormat wait_for_format(std::optional<vcam::FrameRingReader>& reader) {
  const BuildTiming timing = build_timing();
  const auto deadline = std::chrono::steady_clock::now() + timing.wait;
  for (;;) {
    reader = vcam::open_frame_ring();
    if (reader) {
      auto header = vcam::parse_ring_header(reader->view());
      if (header && vcam::ring_frame_sizes(*header, static_cast<std::uint64_t>(reader->file_size()))) {
        return {header->width, header->height, header->fps == 0 ? 1 : header->fps};
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(timing.poll);
    reader.reset();
  }
}

HRESULT make_media_type(const VideoFormat& f, ComPtr<IMFMediaType>& out) {
  ensure_mf_started();
  ComPtr<IMFMediaType> t;
  if (HRESULT h = MFCreateMediaType(t.put()); failed(h)) return h;
  HRESULT h = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (succeeded(h)) h = t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
  if (succeeded(h)) h = t->SetUINT64(MF_MT_FRAME_SIZE, pack(f.width, f.height));
  if (succeeded(h)) h = t->SetUINT64(MF_MT_FRAME_RATE, pack(f.fps, 1));
  if (succeeded(h)) h = t->SetUINT32(MF_MT_DEFAULT_STRIDE, f.width * 4);
  if (succeeded(h)) h = t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (succeeded(h)) h = t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  if (succeeded(h)) h = t->SetUINT32(MF_MT_AVG_BITRATE, average_bitrate(f.width, f.height, f.fps));
  if (succeeded(h)) h = t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1));
  if (failed(h)) return h;
  out = std::move(t);
  return s_ok;
}

HRESULT make_profiles(ComPtr<IMFSensorProfileCollection>& out) {
  ComPtr<IMFSensorProfileCollection> collection;
  if (HRESULT h = MFCreateSensorProfileCollection(collection.put()); failed(h)) return h;
  struct Profile {
    GUID id;
    const WCHAR* filter;
  };
  static constexpr auto kLegacyFilter = wide_literal("((RES==;FRT<=30,1;SUT==))");
  static constexpr auto kHighFrameRateFilter = wide_literal("((RES==;FRT>=60,1;SUT==))");
  static constexpr Profile kProfiles[] = {
      {KSCAMERAPROFILE_Legacy, kLegacyFilter.c_str()},
      {KSCAMERAPROFILE_HighFrameRate, kHighFrameRateFilter.c_str()},
  };
  for (const auto& p : kProfiles) {
    ComPtr<IMFSensorProfile> profile;
    if (HRESULT h = MFCreateSensorProfile(p.id, 0, nullptr, profile.put()); failed(h)) return h;
    if (HRESULT h = profile->AddProfileFilter(0, p.filter); failed(h)) return h;
    if (HRESULT h = collection->AddProfile(profile.get()); failed(h)) return h;
  }
  out = std::move(collection);
  return s_ok;
}

}  // namespace

void set_build_timing(BuildTiming timing) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = timing;
}

BuildTiming build_timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

std::uint32_t average_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  const unsigned __int128 bits = static_cast<unsigned __int128>(width) * height * 32 * fps;
  return bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bits);
}

void set_stream_attributes(IMFAttributes* store, std::string_view label) {
  bool ok = succeeded(store->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, pinname_video_capture));
  ok = succeeded(store->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0)) && ok;
  ok = succeeded(store->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1)) && ok;
  ok = succeeded(store->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 1)) && ok;
  if (!ok) vcam_log(fmt::format("{}: stream attributes incomplete", label));
}

HRESULT build_source(refiid riid, void** ppv) {
  using namespace detail;

  // 1. The activation object's attributes.
  ensure_mf_started();
  ComPtr<IMFAttributes> activate_attributes;
  if (HRESULT h = MFCreateAttributes(activate_attributes.put(), 4); failed(h)) return h;
  (void)activate_attributes->SetUINT32(kVirtualCameraAttribute, 1);
  (void)activate_attributes->SetGUID(MFT_TRANSFORM_CLSID_Attribute, kSourceClassId);

  // 2-3. The source's attributes with its sensor profiles.
  ensure_mf_started();
  ComPtr<IMFAttributes> source_attributes;
  if (HRESULT h = MFCreateAttributes(source_attributes.put(), 8); failed(h)) return h;
  (void)source_attributes->SetUINT32(kVirtualCameraAttribute, 1);
  (void)source_attributes->SetGUID(MFT_TRANSFORM_CLSID_Attribute, kSourceClassId);
  ComPtr<IMFSensorProfileCollection> profiles;
  if (HRESULT h = make_profiles(profiles); h == hresult_from_win32(error_proc_not_found)) {
    // A system without the sensor-profile calls (before Windows 10) gets a source without
    // profiles rather than none.
    vcam_log("CreateInstance: no sensor-profile support, source without profiles");
  } else if (failed(h)) {
    return h;
  } else if (h = source_attributes->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, profiles.get());
             failed(h)) {
    return h;
  }

  // 4.
  auto flags = std::make_shared<SourceFlags>();
  auto links = std::make_shared<SourceLinks>();

  // 5. The video format from the ring, or the defaults after the wait.
  ensure_mf_started();
  auto feed = std::make_unique<StreamFeed>();
  const VideoFormat format = wait_for_format(feed->ring);
  feed->width = format.width;
  feed->height = format.height;

  // 6-7. Media type and stream descriptor.
  ComPtr<IMFMediaType> type;
  if (HRESULT h = make_media_type(format, type); failed(h)) return h;
  ComPtr<IMFStreamDescriptor> descriptor;
  IMFMediaType* types[] = {type.get()};
  if (HRESULT h = MFCreateStreamDescriptor(0, 1, types, descriptor.put()); failed(h)) return h;
  {
    ComPtr<IMFMediaTypeHandler> handler;
    if (succeeded(descriptor->GetMediaTypeHandler(handler.put()))) {
      (void)handler->SetCurrentMediaType(type.get());
    }
  }

  // 8-9. Stream attributes and event queue.
  ComPtr<IMFAttributes> stream_attributes;
  if (HRESULT h = MFCreateAttributes(stream_attributes.put(), 4); failed(h)) return h;
  set_stream_attributes(stream_attributes.get(), "stream.attrs");
  set_stream_attributes(descriptor.get(), "stream.descriptor");
  if (HRESULT h = MFCreateEventQueue(feed->queue.put()); failed(h)) return h;

  // 10-11. The stream.
  auto stream = ComPtr<Stream>::attach(
      new Stream(flags, stream_attributes, descriptor, std::move(feed), links));
  {
    ComPtr<IMFAttributes> a;
    if (HRESULT h = stream->QueryInterface(iid_of<IMFAttributes>, a.put_void()); failed(h)) return h;
    std::lock_guard lock(links->stream_attributes_mutex);
    links->stream_attributes = std::move(a);
  }
  // From here on a failure must also empty that slot, or the stream keeps itself alive.
  auto fail = [&](HRESULT h) {
    std::lock_guard lock(links->stream_attributes_mutex);
    links->stream_attributes.reset();
    return h;
  };

  // 12-13. Presentation descriptor and the source's event queue.
  ComPtr<IMFPresentationDescriptor> presentation;
  {
    ComPtr<IMFStreamDescriptor> sd;
    stream->GetStreamDescriptor(sd.put());
    IMFStreamDescriptor* sds[] = {sd.get()};
    if (HRESULT h = MFCreatePresentationDescriptor(1, sds, presentation.put()); failed(h)) return fail(h);
  }
  (void)presentation->SelectStream(0);
  ComPtr<IMFMediaEventQueue> source_queue;
  if (HRESULT h = MFCreateEventQueue(source_queue.put()); failed(h)) return fail(h);

  // 14-15. The source.
  ComPtr<IMFMediaStream2> stream_iface;
  stream->QueryInterface(iid_of<IMFMediaStream2>, stream_iface.put_void());
  auto source = ComPtr<Source>::attach(new Source(flags, source_attributes, source_queue, links,
                                                  stream_iface, presentation));
  ComPtr<IMFMediaSource> source_iface;
  if (HRESULT h = source->QueryInterface(iid_of<IMFMediaSource>, source_iface.put_void()); failed(h)) {
    return h;  // the source's destructor empties the stream's slot
  }
  {
    std::lock_guard lock(links->source_mutex);
    links->source = source_iface;
  }

  // 16-17. The activation object.
  ComPtr<IMFActivate> activate;
  make_source_activate(activate_attributes, source_iface, activate.put());
  HRESULT h = activate->QueryInterface(riid, ppv);
  vcam_log(fmt::format("CreateInstance riid={} -> {}", guid_text(riid), hr_text(h)));
  // Nobody took the set: end the source's reference to itself so the set goes away.
  if (failed(h)) source->release_self_link();
  return h;
}

}  // namespace mw::vcam_source
