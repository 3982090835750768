// Small questions the graph manager asks of filters and pins through their published interfaces.
// Stateless; callable from any thread. Each call goes into the filter or pin it names, so callers
// hold none of their own locks while using these.
#pragma once

#include <vector>

#include "com_ptr.h"
#include "dshow.h"

namespace dshow::graph {

// Every pin of `filter`, in the filter's order; empty when it cannot list them.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
// The pins of `filter` going in `direction`.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction);

// The pin at the other end of `pin`'s connection; null when not connected.
ComPtr<IPin> PeerOf(IPin* pin);
bool IsConnected(IPin* pin);

// The filter that owns `pin`; null when the pin does not say.
ComPtr<IBaseFilter> OwnerOf(IPin* pin);

// True when the pin answers QueryDirection with `direction`.
bool HasDirection(IPin* pin, PIN_DIRECTION direction);

// The filters directly downstream of `filter` (through its connected outputs).
std::vector<ComPtr<IBaseFilter>> DownstreamOf(IBaseFilter* filter);

// The filters directly upstream of `filter` (through its connected inputs).
std::vector<ComPtr<IBaseFilter>> UpstreamOf(IBaseFilter* filter);
// True when `candidate` is `filter` or lies upstream of it.
bool IsAtOrUpstreamOf(IBaseFilter* candidate, IBaseFilter* filter);

// `filters` reordered so that every filter comes before the filters that feed it: renderers first,
// sources last. Filters connected to nothing keep their relative order.
std::vector<ComPtr<IBaseFilter>> OrderDownstreamFirst(const std::vector<ComPtr<IBaseFilter>>& filters);

// A filter that takes the stream in: at least one connected input and no connected output.
bool IsRenderer(IBaseFilter* filter);

// The media types the output pin proposes, each owned by the vector (freed with FreeMediaTypes).
std::vector<AM_MEDIA_TYPE*> ProposedTypes(IPin* pin);
void FreeMediaTypes(std::vector<AM_MEDIA_TYPE*>& types);

}  // namespace dshow::graph
