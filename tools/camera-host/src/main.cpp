// camera-host: stands in for the operating system's camera service and a camera app. It finds
// the registered camera source class in the (stand-in) registry, loads the library named there,
// creates the source through its class factory and activation object, checks the video
// format, starts it and pulls samples the way the service does (RequestSample, then the
// MEMediaSample event), printing the frame rate once a second and writing the newest picture
// as a PNG.
//
//   camera-host [--frames N] [--seconds S] [--rate FPS] [--png PATH] [--stamp-log PATH]
//               [--register LIBRARY] [--library LIBRARY] [--print-stamps 1]
//
// --library loads that library instead of the registered one (the Windows build has no
// registration to read yet). --print-stamps 1 prints each new picture number read from the
// samples with the picture's size.
//
// --register writes the registration the main program makes (class key, InprocServer32 path,
// ThreadingModel); given alone it only registers. --stamp-log appends "NUMBER NANOSECONDS" for
// each new picture number read from the samples (the simulator's --stamp-log bar; monotonic
// clock), so the two logs give the latency from encoding to the camera app. --rate asks for
// samples at another rate than the negotiated one: a rate a little off the phone's makes the
// two clocks' phase walk through every offset, as two real clocks drift.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host.hpp"
#include "mw/tools/frame_stamp.hpp"
#include "mw/win/com.hpp"
#include "mw/win/mf.hpp"

using namespace mw::win;
using namespace mw::tools::camera_host;

namespace {

struct Options {
  std::optional<unsigned long> frames;
  std::optional<double> seconds;
  std::optional<std::string> png;
  std::optional<std::string> register_path;
  std::optional<std::string> stamp_log;
  std::optional<double> rate;
  std::optional<std::string> library;
  bool print_stamps = false;
};

int usage(const char* why) {
  std::fprintf(stderr, "camera-host: %s\nusage: camera-host [--frames N] [--seconds S] "
               "[--rate FPS] [--png PATH] [--stamp-log PATH] [--register LIBRARY] [--library LIBRARY] "
               "[--print-stamps 1]\n", why);
  return 2;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string v = argv[++i];
    try {
      if (a == "--frames") o.frames = std::stoul(v);
      else if (a == "--seconds") o.seconds = std::stod(v);
      else if (a == "--png") o.png = v;
      else if (a == "--register") o.register_path = v;
      else if (a == "--stamp-log") o.stamp_log = v;
      else if (a == "--rate") o.rate = std::stod(v);
      else if (a == "--library") o.library = v;
      else if (a == "--print-stamps") o.print_stamps = v == "1";
      else return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return o;
}

// Waits briefly for the next event of `gen`; the library queues synchronously, so an event
// that is due is already there.
ComPtr<IMFMediaEvent> next_event(IMFMediaEventGenerator* gen) {
  ComPtr<IMFMediaEvent> e;
  if (failed(gen->GetEvent(mf_event_flag_no_wait, e.put()))) return {};
  return e;
}

MediaEventType event_type(IMFMediaEvent* e) {
  MediaEventType t = MEUnknown;
  e->GetType(&t);
  return t;
}

int fail(const std::string& what, HRESULT h) {
  std::fprintf(stderr, "camera-host: %s failed: 0x%08X\n", what.c_str(), static_cast<unsigned>(h));
  return 1;
}

int run(const Options& opt) {
  auto library = opt.library ? std::optional<std::string>(*opt.library) : registered_library();
  if (!library || library->empty()) {
    std::fprintf(stderr, "camera-host: the camera source class is not registered\n");
    return 1;
  }
  auto get_class_object = load_class_object_entry(*library);
  if (!get_class_object) {
    std::fprintf(stderr, "camera-host: %s\n", get_class_object.error().c_str());
    return 1;
  }
  // The library is never unloaded, as COM would not unload it (DllCanUnloadNow says so).

  ComPtr<IClassFactory> factory;
  if (HRESULT h = (*get_class_object)(kClassId, iid_of<IClassFactory>, factory.put_void()); failed(h)) {
    return fail("DllGetClassObject", h);
  }
  ComPtr<IMFActivate> activate;
  if (HRESULT h = factory->CreateInstance(nullptr, iid_of<IMFActivate>, activate.put_void()); failed(h)) {
    return fail("CreateInstance", h);
  }
  ComPtr<IMFMediaSourceEx> source;
  if (HRESULT h = activate->ActivateObject(iid_of<IMFMediaSourceEx>, source.put_void()); failed(h)) {
    return fail("ActivateObject", h);
  }

  // The format the service would negotiate: the one media type of the one stream.
  ComPtr<IMFPresentationDescriptor> pd;
  if (HRESULT h = source->CreatePresentationDescriptor(pd.put()); failed(h)) {
    return fail("CreatePresentationDescriptor", h);
  }
  ComPtr<IMFStreamDescriptor> sd;
  BOOL selected = bool_false;
  if (HRESULT h = pd->GetStreamDescriptorByIndex(0, &selected, sd.put()); failed(h)) {
    return fail("GetStreamDescriptorByIndex", h);
  }
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> type;
  if (HRESULT h = sd->GetMediaTypeHandler(handler.put()); failed(h)) return fail("GetMediaTypeHandler", h);
  if (HRESULT h = handler->GetCurrentMediaType(type.put()); failed(h)) return fail("GetCurrentMediaType", h);
  GUID major{}, subtype{};
  UINT64 size = 0, rate = 0;
  type->GetGUID(MF_MT_MAJOR_TYPE, &major);
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  type->GetUINT64(MF_MT_FRAME_SIZE, &size);
  type->GetUINT64(MF_MT_FRAME_RATE, &rate);
  if (major != MFMediaType_Video || subtype != MFVideoFormat_RGB32 || !selected) {
    std::fprintf(stderr, "camera-host: unexpected media type\n");
    return 1;
  }
  const auto width = static_cast<std::uint32_t>(size >> 32);
  const auto height = static_cast<std::uint32_t>(size);
  const auto fps_num = static_cast<std::uint32_t>(rate >> 32);
  const auto fps_den = static_cast<std::uint32_t>(rate);
  std::printf("camera-host: format %ux%u RGB32 at %u/%u\n", width, height, fps_num, fps_den);
  std::fflush(stdout);

  PROPVARIANT start{};
  if (HRESULT h = source->Start(pd.get(), nullptr, &start); failed(h)) return fail("Start", h);
  ComPtr<IMFMediaStream2> stream;
  for (auto e = next_event(source.get()); e; e = next_event(source.get())) {
    if (event_type(e.get()) != MENewStream) continue;
    PROPVARIANT v{};
    e->GetValue(&v);
    if (v.vt == VT_UNKNOWN && v.punkVal) v.punkVal->QueryInterface(iid_of<IMFMediaStream2>, stream.put_void());
    PropVariantClear(&v);
  }
  if (!stream) {
    std::fprintf(stderr, "camera-host: no MENewStream after Start\n");
    return 1;
  }

  const double period = opt.rate && *opt.rate > 0 ? 1.0 / *opt.rate
                        : fps_den && fps_num      ? static_cast<double>(fps_den) / fps_num
                                                  : 1.0 / 30;
  const auto clock_start = std::chrono::steady_clock::now();
  const double limit = opt.seconds.value_or(opt.frames ? 1e9 : 3.0);
  std::vector<std::uint8_t> latest;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stamps{nullptr, &std::fclose};
  if (opt.stamp_log) {
    stamps.reset(std::fopen(opt.stamp_log->c_str(), "a"));
    if (!stamps) {
      std::fprintf(stderr, "camera-host: cannot open %s\n", opt.stamp_log->c_str());
      return 1;
    }
  }
  std::optional<std::uint32_t> last_stamp;
  unsigned long total = 0, in_second = 0;
  auto second_start = clock_start;
  auto next_request = clock_start;
  int rc = 0;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - clock_start).count() >= limit) break;
    if (opt.frames && total >= *opt.frames) break;
    if (HRESULT h = stream->RequestSample(nullptr); failed(h)) {
      rc = fail("RequestSample", h);
      break;
    }
    for (auto e = next_event(stream.get()); e; e = next_event(stream.get())) {
      if (event_type(e.get()) != MEMediaSample) continue;
      PROPVARIANT v{};
      e->GetValue(&v);
      ComPtr<IMFSample> sample;
      if (v.vt == VT_UNKNOWN && v.punkVal) v.punkVal->QueryInterface(iid_of<IMFSample>, sample.put_void());
      PropVariantClear(&v);
      ComPtr<IMFMediaBuffer> buffer;
      if (!sample || failed(sample->GetBufferByIndex(0, buffer.put()))) continue;
      BYTE* data = nullptr;
      DWORD length = 0;
      buffer->Lock(&data, nullptr, &length);
      latest.assign(data, data + length);
      buffer->Unlock();
      if (stamps || opt.print_stamps) {
        const auto seen = std::chrono::steady_clock::now().time_since_epoch();
        const auto number = mw::tools::read_frame_stamp(latest, static_cast<int>(width), static_cast<int>(height));
        if (number && number != last_stamp) {
          if (stamps) {
            std::fprintf(stamps.get(), "%u %lld\n", *number,
                         static_cast<long long>(std::chrono::nanoseconds(seen).count()));
          }
          if (opt.print_stamps) {
            std::printf("camera-host: picture %u %ux%u\n", *number, width, height);
            std::fflush(stdout);
          }
          last_stamp = number;
        }
      }
      ++total;
      ++in_second;
    }
    now = std::chrono::steady_clock::now();
    if (now - second_start >= std::chrono::seconds(1)) {
      double secs = std::chrono::duration<double>(now - second_start).count();
      std::printf("camera-host: %.1f fps (%lu frames)\n", in_second / secs, total);
      std::fflush(stdout);
      second_start = now;
      in_second = 0;
    }
    next_request += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(period));
    std::this_thread::sleep_until(next_request);
  }

  source->Stop();
  source->Shutdown();
  std::printf("camera-host: %lu frames\n", total);
  if (opt.png) {
    if (latest.size() == std::size_t{width} * height * 4) {
      if (!write_png(*opt.png, latest, width, height)) {
        std::fprintf(stderr, "camera-host: cannot write %s\n", opt.png->c_str());
        rc = rc ? rc : 1;
      } else {
        std::printf("camera-host: wrote %s\n", opt.png->c_str());
      }
    } else {
      std::fprintf(stderr, "camera-host: no picture to write\n");
    }
  }
  std::fflush(stdout);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  auto opt = parse(argc, argv);
  if (!opt) return usage("bad arguments");
  if (opt->register_path) {
    if (!write_registration(*opt->register_path)) {
      std::fprintf(stderr, "camera-host: cannot write the registration\n");
      return 1;
    }
    if (!opt->frames && !opt->seconds && !opt->png) return 0;
  }
  return run(*opt);
}
