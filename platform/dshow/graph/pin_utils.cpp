/*
 * Explores a filter graph by asking a filter for its pins, a pin for its peer and the peer for its
 * owner. DownstreamOf and UpstreamOf chain these three questions for one step, and the upstream
 * search and the ordering repeat that step across the graph. A filter or pin that fails to answer
 * is treated as having no pins, peer or owner, so errors shorten a result instead of being
 * reported. Filters and pins come back as counted pointers, whereas media types are raw and must
 * go through FreeMediaTypes.
 */
#include "pin_utils.h"

#include <algorithm>
#include <set>

namespace dshow::graph {

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> enumerator;
  if (!filter || filter->EnumPins(enumerator.Put()) != S_OK || !enumerator) return pins;
  ComPtr<IPin> pin;
  while (enumerator->Next(1, pin.Put(), nullptr) == S_OK && pin) pins.push_back(pin);
  return pins;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<ComPtr<IPin>> matching;
  for (ComPtr<IPin>& pin : PinsOf(filter))
    if (HasDirection(pin.get(), direction)) matching.push_back(std::move(pin));
  return matching;
}

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  // Only S_OK counts as a connection; anything a failing call left behind is dropped, so null
  // alone means unconnected.
  if (pin && pin->ConnectedTo(peer.Put()) != S_OK) peer.Reset();
  return peer;
}

bool IsConnected(IPin* pin) { return static_cast<bool>(PeerOf(pin)); }

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (!pin || pin->QueryPinInfo(&info) != S_OK) return nullptr;
  // QueryPinInfo hands out pFilter with a reference already added; the returned pointer takes that
  // one over.
  return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

bool HasDirection(IPin* pin, PIN_DIRECTION direction) {
  PIN_DIRECTION actual = PINDIR_INPUT;
  return pin && pin->QueryDirection(&actual) == S_OK && actual == direction;
}

std::vector<ComPtr<IBaseFilter>> DownstreamOf(IBaseFilter* filter) {
  std::vector<ComPtr<IBaseFilter>> downstream;
  // Unconnected outputs drop out because OwnerOf answers null for a null peer. A filter fed by two
  // outputs is listed twice, so the walks below keep their own sets of visited filters.
  for (const ComPtr<IPin>& output : PinsOf(filter, PINDIR_OUTPUT)) {
    ComPtr<IPin> peer = PeerOf(output.get());
    if (ComPtr<IBaseFilter> owner = OwnerOf(peer.get())) downstream.push_back(std::move(owner));
  }
  return downstream;
}

std::vector<ComPtr<IBaseFilter>> UpstreamOf(IBaseFilter* filter) {
  std::vector<ComPtr<IBaseFilter>> upstream;
  for (const ComPtr<IPin>& input : PinsOf(filter, PINDIR_INPUT)) {
    ComPtr<IPin> peer = PeerOf(input.get());
    if (ComPtr<IBaseFilter> owner = OwnerOf(peer.get())) upstream.push_back(std::move(owner));
  }
  return upstream;
}

bool IsAtOrUpstreamOf(IBaseFilter* candidate, IBaseFilter* filter) {
  std::vector<ComPtr<IBaseFilter>> pending{ComPtr<IBaseFilter>(filter)};
  std::set<IBaseFilter*> seen;
  while (!pending.empty()) {
    ComPtr<IBaseFilter> next = std::move(pending.back());
    pending.pop_back();
    if (next.get() == candidate) return true;
    // Expands a filter reached over several branches just once, and ends the walk if connections
    // form a loop.
    if (!seen.insert(next.get()).second) continue;
    for (ComPtr<IBaseFilter>& up : UpstreamOf(next.get())) pending.push_back(std::move(up));
  }
  return false;
}

namespace {

// Depth-first: a filter is placed after everything downstream of it has been placed.
void PlaceAfterDownstream(const ComPtr<IBaseFilter>& filter, std::set<IBaseFilter*>& placed,
                          std::vector<ComPtr<IBaseFilter>>& order) {
  // Marked before descending, so a loop of connections cannot recurse without end.
  if (!placed.insert(filter.get()).second) return;
  for (const ComPtr<IBaseFilter>& down : DownstreamOf(filter.get())) PlaceAfterDownstream(down, placed, order);
  order.push_back(filter);
}

}  // namespace

std::vector<ComPtr<IBaseFilter>> OrderDownstreamFirst(const std::vector<ComPtr<IBaseFilter>>& filters) {
  std::set<IBaseFilter*> placed;
  std::vector<ComPtr<IBaseFilter>> order;
  // For S feeding A feeding R, given as {S, A, R}, the walk from S descends to R and yields R, A,
  // S; the later turns for A and R find them already placed.
  for (const ComPtr<IBaseFilter>& filter : filters) PlaceAfterDownstream(filter, placed, order);
  // Only the graph's own filters take part, in case a pin reports a peer outside the graph.
  std::erase_if(order, [&](const ComPtr<IBaseFilter>& f) {
    return std::none_of(filters.begin(), filters.end(), [&](const ComPtr<IBaseFilter>& g) { return g == f; });
  });
  return order;
}

bool IsRenderer(IBaseFilter* filter) {
  bool input_connected = false;
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    if (!IsConnected(pin.get())) continue;
    // One connected output settles the answer, while unconnected outputs are ignored. A filter
    // with no connections at all ends up false.
    if (HasDirection(pin.get(), PINDIR_OUTPUT)) return false;
    input_connected = true;
  }
  return input_connected;
}

std::vector<AM_MEDIA_TYPE*> ProposedTypes(IPin* pin) {
  std::vector<AM_MEDIA_TYPE*> types;
  ComPtr<IEnumMediaTypes> enumerator;
  if (!pin || pin->EnumMediaTypes(enumerator.Put()) != S_OK || !enumerator) return types;
  AM_MEDIA_TYPE* type = nullptr;
  while (enumerator->Next(1, &type, nullptr) == S_OK && type) {
    types.push_back(type);
    // Cleared so that a call returning S_OK without writing a type ends the loop instead of
    // storing the previous pointer again, which would later be freed twice.
    type = nullptr;
  }
  return types;
}

void FreeMediaTypes(std::vector<AM_MEDIA_TYPE*>& types) {
  for (AM_MEDIA_TYPE* type : types) {
    // The format block and pUnk are reached through the structure, so they go first and the
    // structure last.
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();
    CoTaskMemFree(type);
  }
  types.clear();
}

}  // namespace dshow::graph
