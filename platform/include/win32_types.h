/* The Win32 base types and calling-convention words that the host library's headers are written
 * in, for C (C99 and later) and C++ (C++11 and later) hosts alike.
 *
 * This is the one place where the two platforms part: on Windows the types, TRUE/FALSE and WINAPI
 * are the system's own (<windows.h>); on Linux they are defined here with the widths of the Windows
 * ABI (DWORD, BOOL, LONG and HRESULT 32-bit), a window handle is an X11 window id, WCHAR is UTF-16
 * and the calling-convention words are empty. The export words mark what a library of this project
 * exports: VG_EXPORT where it is defined, VG_IMPORT where a host declares it. */
#ifndef VG_WIN32_TYPES_H
#define VG_WIN32_TYPES_H

#include <stdint.h>

#if defined(_WIN32)

#include <windows.h>

typedef uint64_t QWORD; /* the host library's 64-bit word; <windows.h> has none */

#define VG_EXPORT __declspec(dllexport)
#define VG_IMPORT

#else /* Linux */

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t QWORD;
typedef int32_t HRESULT;
#ifdef __cplusplus
typedef char16_t WCHAR; /* so that u"..." literals are WCHAR text */
#else
typedef uint_least16_t WCHAR; /* what C11's char16_t is */
#endif
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPOLESTR;
typedef const WCHAR* LPCOLESTR;
typedef uint32_t HWND;  /* an X11 window id; 0 is no window */
typedef void* HANDLE;   /* an event or semaphore made by CreateEventW / CreateSemaphoreW */
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

#define TRUE 1
#define FALSE 0

#define WINAPI
#define CALLBACK
#define STDMETHODCALLTYPE

#define VG_EXPORT __attribute__((visibility("default")))
#define VG_IMPORT __attribute__((visibility("default")))

#endif

#endif /* VG_WIN32_TYPES_H */
