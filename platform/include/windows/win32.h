// Win32 and COM as the system uses them, on Windows: the system's own declarations (MinGW-w64's SDK
// headers, linked against its import libraries), and the few names of the project's own that the
// Linux build's win32.h gives as well, so that the portable code reads the same on both platforms.
// Text is UTF-16 in wchar_t; a window handle is the system's HWND.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <string>
#include <string_view>

// TRUE with all 32 bits set, as the add-on passes and answers it; any value but 0 reads as true.
inline constexpr BOOL kAllBitsTrue = static_cast<BOOL>(0xFFFFFFFF);

// A window message as delivered to a handler: four fields, as the system's message record has them.
struct TMessage {
  UINT Msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT Result;
};

constexpr HRESULT MakeHr(uint32_t value) { return static_cast<HRESULT>(value); }

// UTF-16 text as the system's calls take it, and literals of it: WTEXT("In").
using WString = std::wstring;
using WStringView = std::wstring_view;
#define WTEXT(text) L##text

// A window handle and the 32-bit number that the host library's options carry for it (window
// handles are 32-bit values on every version of Windows).
inline HWND WindowFromId(uint32_t id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }
inline uint32_t IdFromWindow(HWND window) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)); }

// The identifier of COM interface T, as the SDK headers declare it.
template <class T>
constexpr const IID& IidOf() {
  return __uuidof(T);
}

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
