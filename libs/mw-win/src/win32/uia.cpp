// BSTRs with the system's allocator (OLE Automation). UI Automation itself is not bound on this
// side (see mw/win/uia.hpp); error information is the system's own GetErrorInfo.
#include "mw/win/uia.hpp"

#include <oleauto.h>

namespace mw::win {

// A BSTR is UTF-16 units either way; the layer spells them char16_t.
BSTR SysAllocStringLen(const char16_t* text, UINT32 length) {
  return reinterpret_cast<BSTR>(::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text), length));
}

void SysFreeString(BSTR text) { ::SysFreeString(reinterpret_cast<::BSTR>(text)); }

UINT32 SysStringLen(BSTR text) { return ::SysStringLen(reinterpret_cast<::BSTR>(text)); }

}  // namespace mw::win
