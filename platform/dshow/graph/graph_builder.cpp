/*
 * Connects pins by a depth-first search with undo. RenderAt offers an output to the filters
 * already in the graph, then to new decoders; ConnectInto makes the link and RenderOutputs carries
 * on from the filter reached, back through RenderAt. A branch that fails takes its own links and
 * decoders away before the next is tried. Once the callback says stop, aborted_ stays set and the
 * nested loops unwind.
 */
#include "graph_builder.h"

#include <set>
#include <string>

#include "filter_registry.h"
#include "pin_utils.h"

namespace dshow::graph {
namespace {

// How many filters a rendered stream may pass through beyond the pin it starts from: enough for
// a decoder and a converter, and a guard against filters that would chain without end.
constexpr int kMaxChain = 4;

// The decoders that take any type `output` proposes, each once, in the order of its types.
std::vector<DecoderEntry> DecodersForPin(IPin* output) {
  std::vector<AM_MEDIA_TYPE*> types = ProposedTypes(output);
  std::vector<DecoderEntry> decoders;
  // Keyed by name: a decoder that takes both the first and the third type is listed once, at the
  // first type's place.
  std::set<std::u16string> seen;
  for (AM_MEDIA_TYPE* type : types)
    for (DecoderEntry& entry : DecodersFor(*type))
      if (seen.insert(entry.name).second) decoders.push_back(std::move(entry));
  FreeMediaTypes(types);
  return decoders;
}

}  // namespace

GraphBuilder::GraphBuilder(IFilterGraph* graph, std::function<bool()> should_continue)
    : graph_(graph), should_continue_(std::move(should_continue)) {}

HRESULT GraphBuilder::Render(IPin* output) {
  if (!output) return E_POINTER;
  if (!HasDirection(output, PINDIR_OUTPUT)) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(output)) return VFW_E_ALREADY_CONNECTED;
  const HRESULT hr = RenderAt(output, 0);
  // RenderAt reports an abort as an ordinary failure, or as success if one branch was already
  // rendered, so the flag decides.
  return aborted_ ? E_ABORT : hr;
}

HRESULT GraphBuilder::RenderAt(IPin* output, int depth) {
  // Depth counts the filters passed so far. Depths 0 to 4 may still connect, so a fifth filter can
  // be joined, but only if it has no free output left to render.
  if (depth > kMaxChain) return VFW_E_CANNOT_RENDER;
  ComPtr<IBaseFilter> owner = OwnerOf(output);
  for (const ComPtr<IBaseFilter>& filter : FiltersInGraph()) {
    // A filter upstream of the pin would close a loop.
    if (owner && IsAtOrUpstreamOf(filter.get(), owner.get())) continue;
    if (ConnectInto(output, filter.get(), depth)) return S_OK;
  }
  // A new decoder is tried at the same depth, as ConnectInto itself adds the step for the filter
  // it enters.
  const bool through_decoder =
      ThroughNewDecoder(output, [&](IBaseFilter* decoder) { return ConnectInto(output, decoder, depth); });
  return through_decoder ? S_OK : VFW_E_CANNOT_RENDER;
}

bool GraphBuilder::ConnectInto(IPin* output, IBaseFilter* filter, int depth) {
  for (const ComPtr<IPin>& input : PinsOf(filter, PINDIR_INPUT)) {
    if (aborted_ || (aborted_ = !should_continue_())) return false;
    if (IsConnected(input.get())) continue;
    if (graph_->ConnectDirect(output, input.get(), nullptr) != S_OK) continue;
    if (RenderOutputs(filter, depth + 1)) return true;
    // Each call frees one end of the link. Both must be free again, or the next input could not be
    // tried with this output. The links further on were already undone by the calls that made
    // them.
    graph_->Disconnect(output);
    graph_->Disconnect(input.get());
  }
  return false;
}

// A filter with no free output ends the stream, which counts as success. Otherwise one rendered
// output is enough: with two free outputs of which one fails, the result is still true.
bool GraphBuilder::RenderOutputs(IBaseFilter* filter, int depth) {
  bool any_free = false;
  bool any_rendered = false;
  for (const ComPtr<IPin>& output : PinsOf(filter, PINDIR_OUTPUT)) {
    if (IsConnected(output.get())) continue;
    any_free = true;
    if (RenderAt(output.get(), depth) == S_OK) any_rendered = true;
  }
  return !any_free || any_rendered;
}

// Tries each registered decoder for `output`'s types: adds it to the graph and keeps it when
// `onward` succeeds with it, else removes it again (which undoes its connections).
bool GraphBuilder::ThroughNewDecoder(IPin* output, const std::function<bool(IBaseFilter*)>& onward) {
  for (const DecoderEntry& entry : DecodersForPin(output)) {
    if (aborted_ || (aborted_ = !should_continue_())) return false;
    ComPtr<IBaseFilter> decoder;
    if (entry.create(decoder.Put()) != S_OK || !decoder) continue;
    // Any success code passes, as AddFilter may accept a filter under a changed name.
    if (FAILED(graph_->AddFilter(decoder.get(), entry.name.c_str()))) continue;
    if (onward(decoder.get())) return true;
    graph_->RemoveFilter(decoder.get());
  }
  return false;
}

HRESULT GraphBuilder::Connect(IPin* output, IPin* input) {
  if (!output || !input) return E_POINTER;
  HRESULT hr = graph_->ConnectDirect(output, input, nullptr);
  if (SUCCEEDED(hr)) return hr;
  // Errors about the pins themselves are final; a refused type may yet pass through a decoder.
  if (hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_ALREADY_CONNECTED ||
      hr == VFW_E_NOT_STOPPED)
    return hr;
  // Puts exactly one decoder between the two pins; unlike rendering, there is no further chaining.
  const bool connected = ThroughNewDecoder(output, [&](IBaseFilter* decoder) {
    for (const ComPtr<IPin>& decoder_input : PinsOf(decoder, PINDIR_INPUT)) {
      if (graph_->ConnectDirect(output, decoder_input.get(), nullptr) != S_OK) continue;
      for (const ComPtr<IPin>& decoder_output : PinsOf(decoder, PINDIR_OUTPUT))
        if (graph_->ConnectDirect(decoder_output.get(), input, nullptr) == S_OK) return true;
      graph_->Disconnect(output);
      graph_->Disconnect(decoder_input.get());
    }
    return false;
  });
  if (aborted_) return E_ABORT;
  return connected ? S_OK : VFW_E_CANNOT_CONNECT;
}

HRESULT GraphBuilder::AddSource(LPCWSTR file, LPCWSTR name, IBaseFilter** source) {
  if (!file || !source) return E_POINTER;
  *source = nullptr;
  // Returned unchanged only when no source is registered; otherwise the first entry's error
  // replaces it, and later errors are dropped.
  HRESULT first_error = VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  bool tried = false;
  for (const SourceEntry& entry : Sources()) {
    ComPtr<IBaseFilter> made;
    const HRESULT hr = entry.create(file, made.Put());
    if (FAILED(hr) || !made) {
      if (!tried) first_error = FAILED(hr) ? hr : E_FAIL;
      tried = true;
      continue;
    }
    // A failure here is final: the file did open, so no other source is tried.
    const HRESULT added = graph_->AddFilter(made.get(), name ? name : entry.name.c_str());
    if (FAILED(added)) return added;
    *source = made.Detach();
    return S_OK;
  }
  return first_error;
}

HRESULT GraphBuilder::RenderFile(LPCWSTR file) {
  ComPtr<IBaseFilter> source;
  const HRESULT added = AddSource(file, nullptr, source.Put());
  if (FAILED(added)) return added;
  size_t outputs = 0;
  size_t rendered = 0;
  for (const ComPtr<IPin>& output : PinsOf(source.get(), PINDIR_OUTPUT)) {
    ++outputs;
    if (Render(output.get()) == S_OK) ++rendered;
    if (aborted_) break;
  }
  // A source without outputs also ends here and is removed. If an abort comes after one output was
  // rendered, the source stays and the result is VFW_S_PARTIAL_RENDER, because the aborted output
  // was counted but not rendered.
  if (rendered == 0) {
    graph_->RemoveFilter(source.get());
    return aborted_ ? E_ABORT : VFW_E_CANNOT_RENDER;
  }
  return rendered == outputs ? S_OK : VFW_S_PARTIAL_RENDER;
}

// Returns a snapshot, so the search can add and remove decoders while RenderAt walks the list. If
// enumeration fails the list is empty and only new decoders are tried.
std::vector<ComPtr<IBaseFilter>> GraphBuilder::FiltersInGraph() {
  std::vector<ComPtr<IBaseFilter>> filters;
  ComPtr<IEnumFilters> enumerator;
  if (graph_->EnumFilters(enumerator.Put()) != S_OK) return filters;
  ComPtr<IBaseFilter> filter;
  while (enumerator->Next(1, filter.Put(), nullptr) == S_OK) filters.push_back(filter);
  return filters;
}

}  // namespace dshow::graph
