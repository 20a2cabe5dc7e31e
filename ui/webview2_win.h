#pragma once
// The parts of Microsoft Edge WebView2's COM interfaces that the panel
// window calls, declared here from Microsoft's published interface
// definitions (no SDK header is used). Each interface lists every method of
// its version 1 in the documented order, because a call goes through its
// slot in the table of methods: the methods the program calls carry their
// real signatures, the others are placeholders that only hold their slot
// (and answer E_NOTIMPL, so that a stand-in built on these declarations in a
// test needs to write only what it uses).

#include <windows.h>
// unknwn.h needs windows.h first.
#include <unknwn.h>

#include <atomic>

namespace vrn::webview2 {

inline constexpr GUID kIidEnvironment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID kIidController = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID kIidWebView = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID kIidSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID kIidEnvironmentCompleted = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidControllerCompleted = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int kMoveFocusProgrammatic = 0;

// The installed (Evergreen) runtime's client GUID, under which EdgeUpdate
// registers it.
inline constexpr wchar_t kRuntimeClientKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

#define VRN_WEBVIEW2_SLOT(name) \
  virtual HRESULT STDMETHODCALLTYPE name() { return E_NOTIMPL; }

struct Settings : IUnknown {
  VRN_WEBVIEW2_SLOT(getIsScriptEnabled)
  VRN_WEBVIEW2_SLOT(putIsScriptEnabled)
  VRN_WEBVIEW2_SLOT(getIsWebMessageEnabled)
  VRN_WEBVIEW2_SLOT(putIsWebMessageEnabled)
  VRN_WEBVIEW2_SLOT(getAreDefaultScriptDialogsEnabled)
  VRN_WEBVIEW2_SLOT(putAreDefaultScriptDialogsEnabled)
  VRN_WEBVIEW2_SLOT(getIsStatusBarEnabled)
  VRN_WEBVIEW2_SLOT(putIsStatusBarEnabled)
  VRN_WEBVIEW2_SLOT(getAreDevToolsEnabled)
  virtual HRESULT STDMETHODCALLTYPE putAreDevToolsEnabled(BOOL enabled) = 0;
  VRN_WEBVIEW2_SLOT(getAreDefaultContextMenusEnabled)
  virtual HRESULT STDMETHODCALLTYPE putAreDefaultContextMenusEnabled(BOOL enabled) = 0;
  VRN_WEBVIEW2_SLOT(getAreHostObjectsAllowed)
  VRN_WEBVIEW2_SLOT(putAreHostObjectsAllowed)
  VRN_WEBVIEW2_SLOT(getIsZoomControlEnabled)
  VRN_WEBVIEW2_SLOT(putIsZoomControlEnabled)
  VRN_WEBVIEW2_SLOT(getIsBuiltInErrorPageEnabled)
  VRN_WEBVIEW2_SLOT(putIsBuiltInErrorPageEnabled)
};

// ICoreWebView2: the browser. Only its first three slots are used; the
// later ones are left out, as a caller never reaches past the last slot it
// calls.
struct WebView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE getSettings(Settings** settings) = 0;
  VRN_WEBVIEW2_SLOT(getSource)
  virtual HRESULT STDMETHODCALLTYPE navigate(LPCWSTR uri) = 0;
};

// ICoreWebView2Controller: the browser's place in its parent window.
struct Controller : IUnknown {
  VRN_WEBVIEW2_SLOT(getIsVisible)
  VRN_WEBVIEW2_SLOT(putIsVisible)
  VRN_WEBVIEW2_SLOT(getBounds)
  virtual HRESULT STDMETHODCALLTYPE putBounds(RECT bounds) = 0;
  VRN_WEBVIEW2_SLOT(getZoomFactor)
  VRN_WEBVIEW2_SLOT(putZoomFactor)
  VRN_WEBVIEW2_SLOT(addZoomFactorChanged)
  VRN_WEBVIEW2_SLOT(removeZoomFactorChanged)
  VRN_WEBVIEW2_SLOT(setBoundsAndZoomFactor)
  virtual HRESULT STDMETHODCALLTYPE moveFocus(int reason) = 0;
  VRN_WEBVIEW2_SLOT(addMoveFocusRequested)
  VRN_WEBVIEW2_SLOT(removeMoveFocusRequested)
  VRN_WEBVIEW2_SLOT(addGotFocus)
  VRN_WEBVIEW2_SLOT(removeGotFocus)
  VRN_WEBVIEW2_SLOT(addLostFocus)
  VRN_WEBVIEW2_SLOT(removeLostFocus)
  VRN_WEBVIEW2_SLOT(addAcceleratorKeyPressed)
  VRN_WEBVIEW2_SLOT(removeAcceleratorKeyPressed)
  VRN_WEBVIEW2_SLOT(getParentWindow)
  VRN_WEBVIEW2_SLOT(putParentWindow)
  virtual HRESULT STDMETHODCALLTYPE notifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE close() = 0;
  virtual HRESULT STDMETHODCALLTYPE getCoreWebView2(WebView** webView) = 0;
};

// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
struct ControllerCompleted : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE invoke(HRESULT result, Controller* controller) = 0;
};

// ICoreWebView2Environment: makes browsers that share one browser process.
// Only its first slot is used.
struct Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE createCoreWebView2Controller(HWND parent, ControllerCompleted* handler) = 0;
};

// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
struct EnvironmentCompleted : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE invoke(HRESULT result, Environment* environment) = 0;
};

#undef VRN_WEBVIEW2_SLOT

// The IUnknown part of a COM object of the program's own (a completion
// handler): it answers for IUnknown and its one interface, counts its
// references and deletes itself at the last release.
template <class Interface>
class OwnObject : public Interface {
 public:
  explicit OwnObject(const GUID& iid) : iid_(iid) {}
  virtual ~OwnObject() = default;
  OwnObject(const OwnObject&) = delete;
  OwnObject& operator=(const OwnObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const GUID iid_;
  std::atomic<ULONG> references_{1};
};

// CreateCoreWebView2EnvironmentWithOptions of WebView2Loader.dll. The
// options are never given, so they are an untyped pointer here.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(LPCWSTR browserFolder, LPCWSTR userDataFolder,
                                                              IUnknown* options, EnvironmentCompleted* handler);

// The same step in the runtime's own library (EmbeddedBrowserWebView.dll),
// exported as CreateWebViewEnvironmentWithOptionsInternal: the call the
// loader makes once it has found the runtime. Microsoft does not document
// it; its shape is the one the loader is known to use: true for a call
// from a loader, 0 for the installed runtime, then the user data folder,
// the options and the handler.
using CreateEnvironmentInRuntime = HRESULT(STDAPICALLTYPE*)(BOOL fromLoader, int runtimeKind, LPCWSTR userDataFolder,
                                                            IUnknown* options, EnvironmentCompleted* handler);

}  // namespace vrn::webview2
