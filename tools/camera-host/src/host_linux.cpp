// The camera host on the stand-in: the registration in the stand-in's registry, dlopen, libpng.
#include <dlfcn.h>
#include <png.h>

#include <cstdio>

#include "host.hpp"
#include "mw/win/registry.hpp"
#include "mw/win/testing.hpp"

namespace mw::tools::camera_host {

using namespace mw::win;

namespace {
const std::u16string kClassKey = u"Software\\Classes\\CLSID\\{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}";
}  // namespace

std::optional<std::string> registered_library() {
  return testing::registry_string(hkey_local_machine, kClassKey + u"\\InprocServer32", u"");
}

std::expected<GetClassObjectFn, std::string> load_class_object_entry(const std::string& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected("cannot load " + library + ": " + ::dlerror());
  auto entry = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (!entry) return std::unexpected(library + " has no DllGetClassObject");
  return entry;
}

bool write_registration(const std::string& library) {
  bool ok = testing::set_registry_string(hkey_local_machine, kClassKey, u"",
                                         "Myrtlewave Camera Source") == 0;
  ok = ok && testing::set_registry_string(hkey_local_machine, kClassKey + u"\\InprocServer32",
                                          u"", library) == 0;
  ok = ok && testing::set_registry_string(hkey_local_machine, kClassKey + u"\\InprocServer32",
                                          u"ThreadingModel", "Both") == 0;
  return ok;
}

bool write_png(const std::string& path, const std::vector<std::uint8_t>& bgra, std::uint32_t w,
               std::uint32_t h) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(std::size_t{w} * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = bgra.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      row[x * 4 + 0] = src[x * 4 + 2];
      row[x * 4 + 1] = src[x * 4 + 1];
      row[x * 4 + 2] = src[x * 4 + 0];
      row[x * 4 + 3] = src[x * 4 + 3];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  bool ok = std::fclose(f) == 0;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace mw::tools::camera_host
