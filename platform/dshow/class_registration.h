// Registers a COM class of this library with the process-wide class registry, so that
// CoCreateInstance makes its objects. Units call it from a static Registrar while the library loads.
#pragma once

#include <functional>

#include "dshow.h"

namespace dshow {

// Makes a new object and hands back the interface asked for (the object's own reference count then
// stands at one for that interface), or fails with the HRESULT of QueryInterface or construction.
using ObjectMaker = std::function<HRESULT(IUnknown* outer, REFIID riid, void** object)>;

// Registers `make` under `class_id`; the registration lives until the process ends.
void RegisterComClass(REFCLSID class_id, ObjectMaker make);

}  // namespace dshow
