#include "control_layout.hpp"

namespace mw::app {

std::string_view control_class_name(ControlKind kind) {
  switch (kind) {
    case ControlKind::Static:
    case ControlKind::CentredStatic:
    case ControlKind::Bitmap: return "STATIC";
    case ControlKind::Button:
    case ControlKind::PushButton: return "BUTTON";
    case ControlKind::Edit: return "EDIT";
    case ControlKind::ListBox: return "LISTBOX";
  }
  return "STATIC";
}

}  // namespace mw::app
