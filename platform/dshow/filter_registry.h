// The filters that the graph manager may insert on its own while it renders: sources that open a
// local file, and decoders that take a pin's media type. Filter units register themselves when the
// library loads (a static Registrar object); the graph manager reads the lists while it renders.
// Registration happens during library load only; reads may come from any thread afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dshow.h"

// Exported, so that test programs can register filters of their own for the graph manager to find.
#define VG_DSHOW_REGISTRY_API __attribute__((visibility("default")))

namespace dshow {

// A filter that opens a local file and offers one output pin per stream. `create` makes the filter
// and loads the file; it fails with a negative HRESULT when the file cannot be opened as media.
struct SourceEntry {
  std::u16string name;  // name of the filter in the graph
  DWORD merit;
  std::function<HRESULT(LPCWSTR path, IBaseFilter** filter)> create;
};

// A filter with one input pin that turns a compressed or foreign type into one the renderers take.
struct DecoderEntry {
  std::u16string name;  // name of the filter in the graph
  DWORD merit;
  std::function<bool(const AM_MEDIA_TYPE& type)> accepts;
  std::function<HRESULT(IBaseFilter** filter)> create;
};

VG_DSHOW_REGISTRY_API void RegisterSource(SourceEntry entry);
VG_DSHOW_REGISTRY_API void RegisterDecoder(DecoderEntry entry);

// Registered sources, highest merit first.
VG_DSHOW_REGISTRY_API std::vector<SourceEntry> Sources();
// Registered decoders that accept `type`, highest merit first.
VG_DSHOW_REGISTRY_API std::vector<DecoderEntry> DecodersFor(const AM_MEDIA_TYPE& type);

}  // namespace dshow
