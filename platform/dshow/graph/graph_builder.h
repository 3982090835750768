// GraphBuilder: the graph manager's intelligent connection. It connects an output pin to a filter
// already in the graph when one takes the pin directly, and otherwise through decoders from the
// filter registry that it inserts itself; it renders a file through a registered source.
//
// Works only through the graph's public IFilterGraph methods (AddFilter, RemoveFilter, ConnectDirect,
// Disconnect, EnumFilters), so it holds no lock of the graph while it calls filters. Owns nothing
// beyond a call: filters it inserts belong to the graph; a decoder that leads nowhere is removed
// again, and its connections undone, before the call returns.
//
// Threads: made on the stack of one building call (Render, Connect, RenderFile) in the caller's
// thread; the graph expects one building call at a time, while it is stopped.
#pragma once

#include <functional>

#include "com_ptr.h"
#include "dshow.h"

namespace dshow::graph {

class GraphBuilder {
 public:
  // `graph` is the graph being built; `should_continue` answers false once the application aborts.
  GraphBuilder(IFilterGraph* graph, std::function<bool()> should_continue);

  // Connects `output` onward until the stream reaches filters that render it. S_OK; E_POINTER;
  // VFW_E_INVALID_DIRECTION for an input pin; VFW_E_ALREADY_CONNECTED; VFW_E_CANNOT_RENDER when no
  // path exists; E_ABORT when aborted.
  HRESULT Render(IPin* output);

  // Connects `output` to `input`, directly or through one inserted decoder. S_OK or
  // VFW_E_CANNOT_CONNECT (or the checks of ConnectDirect).
  HRESULT Connect(IPin* output, IPin* input);

  // Makes the source of `file` from the registry and adds it to the graph under `name` (the
  // registry's name when null). The error of the first source tried when none opens the file;
  // VFW_E_CANNOT_LOAD_SOURCE_FILTER when no source is registered.
  HRESULT AddSource(LPCWSTR file, LPCWSTR name, IBaseFilter** source);

  // Adds the source of `file` and renders each of its output pins: S_OK when every one rendered,
  // VFW_S_PARTIAL_RENDER when some did; VFW_E_CANNOT_RENDER when none did (the source is removed
  // again), or the source's error when the file cannot be opened.
  HRESULT RenderFile(LPCWSTR file);

 private:
  HRESULT RenderAt(IPin* output, int depth);
  // Connects `output` to a free input of `filter` whose outputs then render onward.
  bool ConnectInto(IPin* output, IBaseFilter* filter, int depth);
  // Renders every unconnected output of `filter`; true when it has none or at least one rendered.
  bool RenderOutputs(IBaseFilter* filter, int depth);
  bool ThroughNewDecoder(IPin* output, const std::function<bool(IBaseFilter*)>& onward);
  std::vector<ComPtr<IBaseFilter>> FiltersInGraph();

  IFilterGraph* const graph_;
  const std::function<bool()> should_continue_;
  bool aborted_ = false;
};

}  // namespace dshow::graph
