// Guards for the places where a C caller (the host, the host library) or a COM caller enters our
// code: nothing thrown inside may cross them. A failed allocation (std::bad_alloc) or a thread that
// cannot be started (std::system_error) becomes the failure result of the path it happened on.
//
// Use one guard per entry point, around the whole body, and let RAII free what the body made before
// the exception reached the guard. Header-only, so every library and the add-on can use it.
// Threads: any; the guards keep no state.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include <win32.h>  // the platform's: include/windows/win32.h in the Windows build

// Runs `body` (returning an HRESULT) and turns an escaping exception into E_OUTOFMEMORY for a failed
// allocation and E_FAIL for anything else.
template <class Body>
HRESULT GuardHResult(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Runs `body` and answers `failure` when it throws, after calling `on_throw` (which must not throw
// itself: set an error code, free what a half-made object holds). For entry points whose result is
// not an HRESULT, such as the add-on's C procedures.
template <class Result, class Body, class OnThrow>
Result GuardCall(Result failure, Body&& body, OnThrow&& on_throw) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    std::forward<OnThrow>(on_throw)();
    return failure;
  }
}

template <class Result, class Body>
Result GuardCall(Result failure, Body&& body) noexcept {
  return GuardCall(failure, std::forward<Body>(body), [] {});
}

// For entry points with no result.
template <class Body>
void GuardVoid(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}
