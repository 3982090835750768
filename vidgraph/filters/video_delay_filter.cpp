#include "video_delay_filter.h"

#include "filters_unit.h"

namespace {

// Both pins of the template carry 32-bit RGB video.
const REGPINTYPES kRgb32Video{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};

// Arrays, not literals: the system's REGFILTERPINS holds its pin names as non-const text.
WCHAR kInputName[] = WTEXT("I");
WCHAR kOutputName[] = WTEXT("O");

const REGFILTERPINS kTemplatePins[2] = {
    {kInputName, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kRgb32Video},
    {kOutputName, FALSE, kAllBitsTrue /* output */, FALSE, FALSE, nullptr, nullptr, 1, &kRgb32Video},
};

}  // namespace

TBCUnknown* TVideoDelayFilter::CreateFromFactory(TBCClassFactory& factory, IUnknown* controller) {
  HRESULT ignored = S_OK;
  return new TVideoDelayFilter(factory.Name(), controller, factory.ClassID(), &ignored, true);
}

HRESULT TVideoDelayFilter::CheckInputType(const AM_MEDIA_TYPE* type) {
  if (type != nullptr && type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB32) return S_OK;
  return S_FALSE;
}

HRESULT TVideoDelayFilter::Transform(IMediaSample* /*sample*/) { return S_OK; }

void RegisterVideoDelayTemplate() {
  TBCClassFactory::CreateFilter(TBCComClassOf<TVideoDelayFilter>(), "SDVideoTransform", CLSID_VideoDelayFilter,
                                CLSID_LegacyAmFilterCategory, kTemplateMerit, 2, kTemplatePins);
}
