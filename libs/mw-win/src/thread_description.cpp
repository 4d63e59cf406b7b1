#include "mw/win/thread_description.hpp"

#include <pthread.h>

#include <string>

namespace mw::win {

bool set_thread_description(std::u16string_view description) {
  std::string name;
  for (char16_t unit : description.substr(0, 15)) name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return ::pthread_setname_np(::pthread_self(), name.c_str()) == 0;
}

}  // namespace mw::win
