// COM apartments, COM instance creation, BSTR strings, the per-thread error information object
// and the UI Automation subset: the CUIAutomation object, elements of the simulated windows,
// the control-view tree walker, the current-value property reads and the Value, Invoke,
// ExpandCollapse and SelectionItem patterns.
//
// Nothing here is real on this platform. Each window of the simulated desktop has an element
// tree: one from its desktop.json entry ("elements"), one a test set, or else a bare window
// element (control type Window, its title and class). Elements can be scripted to fail any
// call, to appear some time after the window shows or their drop-down opens, and to refuse to
// stay selected. Invoke, Expand, Collapse and Select are recorded in the machine and in
// desktop-log.jsonl. The keyboard focus is on no element until a test puts it on one, or a
// desktop.json window names its focused element ("focused": its pre-order index, the window
// element being 0).
#pragma once

#include <cstdint>

#include "mw/win/com.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/winrt.hpp"  // co_e_notinitialized, regdb_e_classnotreg

namespace mw::win {

// ---- strings ------------------------------------------------------------------------------

// A length-prefixed UTF-16 string; a null BSTR is the empty string. Spelled with char16_t on
// either side (the system's BSTR is the same units as wchar_t).
using BSTR = char16_t*;
BSTR SysAllocStringLen(const char16_t* text, UINT32 length);
void SysFreeString(BSTR text);
UINT32 SysStringLen(BSTR text);

// ---- error information ------------------------------------------------------------------

#if MW_WIN_REAL_SDK
}  // namespace mw::win
#include <oaidl.h>
namespace mw::win {
using ::GetErrorInfo;
using ::IErrorInfo;
#else
struct IErrorInfo : IUnknown {
  static constexpr GUID iid = make_guid("1CF2B120-547D-101B-8E65-08002B2BD119");
  virtual HRESULT GetDescription(BSTR* description) = 0;

 protected:
  ~IErrorInfo() = default;
};

// GetErrorInfo: hands over (and clears) the error information the calling thread's last failed
// call left; s_false and null when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
#endif

// ---- UI Automation ------------------------------------------------------------------------
// On Windows these stay this layer's own declarations: a subset of each interface, not its
// real table (MinGW-w64's UI Automation header does not compile as C++, and declaring the full
// interfaces is still to do). So the Windows side never creates CUIAutomation: CoCreateInstance
// answers regdb_e_classnotreg for it (see com.hpp), and the features report UI Automation as
// unavailable.

using CONTROLTYPEID = std::int32_t;
using PATTERNID = std::int32_t;

inline constexpr CONTROLTYPEID uia_button_control_type_id = 50000;
inline constexpr CONTROLTYPEID uia_checkbox_control_type_id = 50002;
inline constexpr CONTROLTYPEID uia_combobox_control_type_id = 50003;
inline constexpr CONTROLTYPEID uia_edit_control_type_id = 50004;
inline constexpr CONTROLTYPEID uia_hyperlink_control_type_id = 50005;
inline constexpr CONTROLTYPEID uia_list_control_type_id = 50008;
inline constexpr CONTROLTYPEID uia_listitem_control_type_id = 50007;
inline constexpr CONTROLTYPEID uia_menuitem_control_type_id = 50011;
inline constexpr CONTROLTYPEID uia_pane_control_type_id = 50033;
inline constexpr CONTROLTYPEID uia_radiobutton_control_type_id = 50013;
inline constexpr CONTROLTYPEID uia_slider_control_type_id = 50015;
inline constexpr CONTROLTYPEID uia_spinner_control_type_id = 50016;
inline constexpr CONTROLTYPEID uia_tabitem_control_type_id = 50019;
inline constexpr CONTROLTYPEID uia_text_control_type_id = 50020;
inline constexpr CONTROLTYPEID uia_treeitem_control_type_id = 50024;
inline constexpr CONTROLTYPEID uia_group_control_type_id = 50026;
inline constexpr CONTROLTYPEID uia_document_control_type_id = 50030;
inline constexpr CONTROLTYPEID uia_splitbutton_control_type_id = 50031;
inline constexpr CONTROLTYPEID uia_window_control_type_id = 50032;

inline constexpr PATTERNID uia_invoke_pattern_id = 10000;
inline constexpr PATTERNID uia_value_pattern_id = 10002;
inline constexpr PATTERNID uia_expandcollapse_pattern_id = 10005;
inline constexpr PATTERNID uia_selectionitem_pattern_id = 10010;

inline constexpr HRESULT uia_e_elementnotavailable = hr(0x80040201);
inline constexpr HRESULT uia_e_notsupported = hr(0x80040204);

inline constexpr CLSID clsid_cuiautomation = make_guid("FF48DBA4-60EF-4201-AA87-54103EEF594E");

struct IUIAutomationInvokePattern : IUnknown {
  static constexpr GUID iid = make_guid("FB377FBE-8EA6-46D5-9C73-6499642D3059");
  virtual HRESULT Invoke() = 0;

 protected:
  ~IUIAutomationInvokePattern() = default;
};

enum class ExpandCollapseState : std::int32_t { Collapsed = 0, Expanded = 1, PartiallyExpanded = 2, LeafNode = 3 };

struct IUIAutomationExpandCollapsePattern : IUnknown {
  static constexpr GUID iid = make_guid("619BE086-1F4E-4EE4-BAFA-210128738730");
  virtual HRESULT Expand() = 0;
  virtual HRESULT Collapse() = 0;
  virtual HRESULT get_CurrentExpandCollapseState(ExpandCollapseState* state) = 0;

 protected:
  ~IUIAutomationExpandCollapsePattern() = default;
};

struct IUIAutomationSelectionItemPattern : IUnknown {
  static constexpr GUID iid = make_guid("A8EFA66A-0FDA-421A-9194-38021F3578EA");
  virtual HRESULT Select() = 0;
  virtual HRESULT get_CurrentIsSelected(BOOL* selected) = 0;

 protected:
  ~IUIAutomationSelectionItemPattern() = default;
};

struct IUIAutomationValuePattern : IUnknown {
  static constexpr GUID iid = make_guid("A94CD8B1-0844-4CD6-9D2D-640537AB39E9");
  virtual HRESULT get_CurrentValue(BSTR* value) = 0;

 protected:
  ~IUIAutomationValuePattern() = default;
};

struct IUIAutomationElement : IUnknown {
  static constexpr GUID iid = make_guid("D22108AA-8AC5-49A5-837B-37BBB3D7591E");
  // The pattern object, or s_ok and null when the element does not support it.
  virtual HRESULT GetCurrentPattern(PATTERNID pattern, IUnknown** object) = 0;
  virtual HRESULT GetCurrentPatternAs(PATTERNID pattern, refiid riid, void** object) = 0;
  virtual HRESULT get_CurrentControlType(CONTROLTYPEID* type) = 0;
  virtual HRESULT get_CurrentName(BSTR* name) = 0;
  virtual HRESULT get_CurrentIsPassword(BOOL* password) = 0;
  virtual HRESULT get_CurrentClassName(BSTR* class_name) = 0;
  virtual HRESULT get_CurrentHelpText(BSTR* help_text) = 0;
  virtual HRESULT get_CurrentAutomationId(BSTR* automation_id) = 0;
  virtual HRESULT get_CurrentIsOffscreen(BOOL* offscreen) = 0;
  virtual HRESULT get_CurrentBoundingRectangle(RECT* rect) = 0;

 protected:
  ~IUIAutomationElement() = default;
};

struct IUIAutomationTreeWalker : IUnknown {
  static constexpr GUID iid = make_guid("4042C624-389C-4AFC-A630-9DF854A541FC");
  // s_ok and null when there is none.
  virtual HRESULT GetFirstChildElement(IUIAutomationElement* element, IUIAutomationElement** first) = 0;
  virtual HRESULT GetNextSiblingElement(IUIAutomationElement* element, IUIAutomationElement** next) = 0;

 protected:
  ~IUIAutomationTreeWalker() = default;
};

struct IUIAutomation : IUnknown {
  static constexpr GUID iid = make_guid("30CBE57D-D9D0-452A-AB13-7AC5AC4825EE");
  virtual HRESULT ElementFromHandle(HWND window, IUIAutomationElement** element) = 0;
  virtual HRESULT GetFocusedElement(IUIAutomationElement** element) = 0;
  virtual HRESULT get_ControlViewWalker(IUIAutomationTreeWalker** walker) = 0;

 protected:
  ~IUIAutomation() = default;
};

}  // namespace mw::win
