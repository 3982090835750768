// Win32 and COM as the system uses them, on Linux (C++ only).
// The base types (win32_types.h) keep the widths of the Windows ABI; pointers are native. A window
// handle is an X11 window id. Text is UTF-16 in char16_t. The functions are served by
// libwin32.so; the names marked "stand-in extra" have no Windows counterpart and exist for hosts of
// the stand-in itself (tests, the graph library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "win32_types.h"

#define VG_WIN32_API VG_EXPORT

// TRUE with all 32 bits set, as the add-on passes and answers it; any value but 0 reads as true.
inline constexpr BOOL kAllBitsTrue = static_cast<BOOL>(0xFFFFFFFF);

struct RECT {
  LONG left, top, right, bottom;
  friend bool operator==(const RECT&, const RECT&) = default;
};

// A window message as delivered to a handler: four fields, as the system's message record has them.
struct TMessage {
  UINT Msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT Result;
};
inline constexpr UINT WM_SIZE = 5;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
inline constexpr GUID GUID_NULL{};

// ---- HRESULT values -----------------------------------------------------------------------------
constexpr HRESULT MakeHr(uint32_t value) { return static_cast<HRESULT>(value); }
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHr(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHr(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
inline constexpr HRESULT E_HANDLE = MakeHr(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0);
inline constexpr HRESULT MK_E_UNAVAILABLE = MakeHr(0x800401E3);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHr(0x80010106);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- COM ----------------------------------------------------------------------------------------
// Each interface names its identifier as `kIid`, so that ComPtr can query for it.
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMoniker{0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumMoniker{0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IRunningObjectTable{0x00000010, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  static constexpr const IID& kIid = IID_IUnknown;
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects die through Release, never through delete of an interface
};

struct IClassFactory : IUnknown {
  static constexpr const IID& kIid = IID_IClassFactory;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IPersist : IUnknown {
  static constexpr const IID& kIid = IID_IPersist;
  virtual HRESULT GetClassID(CLSID* class_id) = 0;

 protected:
  ~IPersist() = default;
};

struct IBindCtx;  // never made here: monikers of this stand-in take a null bind context

struct IMoniker : IUnknown {
  static constexpr const IID& kIid = IID_IMoniker;
  // *name receives a string from CoTaskMemAlloc that the caller frees with CoTaskMemFree.
  virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;

 protected:
  ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
  static constexpr const IID& kIid = IID_IEnumMoniker;
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** copy) = 0;

 protected:
  ~IEnumMoniker() = default;
};

inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 1;

struct IRunningObjectTable : IUnknown {
  static constexpr const IID& kIid = IID_IRunningObjectTable;
  virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  virtual HRESULT Revoke(DWORD cookie) = 0;
  virtual HRESULT IsRunning(IMoniker* name) = 0;
  virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;
  virtual HRESULT EnumRunning(IEnumMoniker** monikers) = 0;

 protected:
  ~IRunningObjectTable() = default;
};

inline constexpr DWORD CLSCTX_INPROC_SERVER = 1;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 2;
inline constexpr DWORD COINIT_MULTITHREADED = 0;

extern "C" {

// COM is initialised per thread. CoInitialize returns S_OK the first time in a thread and S_FALSE
// when the thread already has COM; each successful call is balanced by one CoUninitialize.
VG_WIN32_API HRESULT CoInitialize(void* reserved);
VG_WIN32_API HRESULT CoInitializeEx(void* reserved, DWORD concurrency);
VG_WIN32_API void CoUninitialize();

// Creates an object of a registered class through its class factory. CO_E_NOTINITIALIZED in a thread
// without COM; REGDB_E_CLASSNOTREG for a class that is not registered or has been withdrawn.
VG_WIN32_API HRESULT CoCreateInstance(REFCLSID class_id, IUnknown* outer, DWORD context, REFIID riid, void** object);

// The process-wide class registry. Registering holds a reference on the factory until revoked.
VG_WIN32_API HRESULT CoRegisterClassObject(REFCLSID class_id, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
VG_WIN32_API HRESULT CoRevokeClassObject(DWORD cookie);

// Stand-in extras: make a registered class unavailable to CoCreateInstance and available again,
// without its registrar's cookie (tests use them). S_OK, or REGDB_E_CLASSNOTREG for an unknown class.
VG_WIN32_API HRESULT VgCoWithdrawClass(REFCLSID class_id);
VG_WIN32_API HRESULT VgCoRestoreClass(REFCLSID class_id);

VG_WIN32_API void* CoTaskMemAlloc(size_t size);
VG_WIN32_API void CoTaskMemFree(void* block);

// The process-wide Running Object Table, and item monikers whose display name is delimiter + item.
VG_WIN32_API HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
VG_WIN32_API HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);

VG_WIN32_API DWORD GetCurrentProcessId();

// ---- Windows ------------------------------------------------------------------------------------
// Client rectangle of an X11 window, {0, 0, width, height}. FALSE and an empty rectangle for a handle
// that names no window or when no display is reachable; X errors never end the process.
VG_WIN32_API BOOL GetClientRect(HWND window, RECT* rect);

inline constexpr UINT SPI_GETSCREENSAVEACTIVE = 16;
inline constexpr UINT SPI_SETSCREENSAVEACTIVE = 17;
// SPI_SETSCREENSAVEACTIVE with 0 switches the X server's screen saver off (with 1, on again) when a
// display is reachable; without one it does nothing and still answers TRUE.
VG_WIN32_API BOOL SystemParametersInfoW(UINT action, UINT param, void* value, UINT win_ini);

// ---- Events and semaphores ----------------------------------------------------------------------
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Handles made here are closed with CloseHandle. Waits may come from any thread.
VG_WIN32_API HANDLE CreateEventW(void* attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
VG_WIN32_API BOOL SetEvent(HANDLE event);
VG_WIN32_API BOOL ResetEvent(HANDLE event);
VG_WIN32_API HANDLE CreateSemaphoreW(void* attributes, LONG initial_count, LONG maximum_count, LPCWSTR name);
VG_WIN32_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);
// WAIT_OBJECT_0 (+ index for several handles), WAIT_TIMEOUT, or WAIT_FAILED for a bad handle.
VG_WIN32_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
VG_WIN32_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
VG_WIN32_API BOOL CloseHandle(HANDLE handle);

// ---- Debug output -------------------------------------------------------------------------------
// OutputDebugStringW hands the text to every attached listener, in the calling thread; with none
// attached the text is dropped.
VG_WIN32_API void OutputDebugStringW(LPCWSTR text);

// Stand-in extras: attach and detach a debug-output listener. The listener may be called from any
// thread that writes debug output. Detaching returns once no call into that listener is running.
using VgDebugListener = void (*)(LPCWSTR text, void* user);
VG_WIN32_API DWORD VgAttachDebugListener(VgDebugListener listener, void* user);
VG_WIN32_API void VgDetachDebugListener(DWORD cookie);

}  // extern "C"

// ---- Portable spellings -------------------------------------------------------------------------
// Names that read the same in the Windows build, whose win32.h maps them onto the system's types.

// UTF-16 text as the platform's calls take it, and literals of it: WTEXT("In").
using WString = std::u16string;
using WStringView = std::u16string_view;
#define WTEXT(text) u##text

// A window handle and the 32-bit number that the host library's options carry for it.
inline HWND WindowFromId(uint32_t id) { return id; }
inline uint32_t IdFromWindow(HWND window) { return window; }

// The identifier of COM interface T (each interface here names its own as `kIid`).
template <class T>
constexpr const IID& IidOf() {
  return T::kIid;
}
