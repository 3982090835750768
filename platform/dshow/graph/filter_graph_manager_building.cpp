/*
 * Connect, Render, RenderFile and AddSourceFilter each make a short-lived GraphBuilder over this
 * graph and run it under GuardHResult. The builder's callback reads aborted_, the flag these calls
 * share, so Abort ends a running search at its next check.
 */
#include "filter_graph_manager.h"

#include "call_guard.h"
#include "graph_builder.h"

namespace dshow::graph {
namespace {

constexpr DWORD AM_RENDEREX_RENDERTOEXISTINGRENDERERS = 1;

}  // namespace

// ---- Building -------------------------------------------------------------------------------------

HRESULT FilterGraphManager::Connect(IPin* output, IPin* input) {
  // Cleared first, or the Abort of an earlier operation would end this one before it tried a
  // decoder.
  aborted_ = false;
  return GuardHResult([&] { return GraphBuilder(this, [this] { return !aborted_; }).Connect(output, input); });
}

HRESULT FilterGraphManager::Render(IPin* output) {
  aborted_ = false;
  return GuardHResult([&] { return GraphBuilder(this, [this] { return !aborted_; }).Render(output); });
}

HRESULT FilterGraphManager::RenderEx(IPin* output, DWORD flags, DWORD* /*context*/) {
  if (flags != 0 && flags != AM_RENDEREX_RENDERTOEXISTINGRENDERERS) return E_INVALIDARG;
  return Render(output);
}

HRESULT FilterGraphManager::RenderFile(LPCWSTR file, LPCWSTR /*play_list*/) {
  if (!file) return E_POINTER;
  aborted_ = false;
  return GuardHResult([&] { return GraphBuilder(this, [this] { return !aborted_; }).RenderFile(file); });
}

// aborted_ is left as it stands, since AddSource never asks the callback.
HRESULT FilterGraphManager::AddSourceFilter(LPCWSTR file, LPCWSTR filter_name, IBaseFilter** filter) {
  return GuardHResult(
      [&] { return GraphBuilder(this, [this] { return !aborted_; }).AddSource(file, filter_name, filter); });
}

HRESULT FilterGraphManager::SetLogFile(DWORD_PTR /*file*/) { return E_NOTIMPL; }

HRESULT FilterGraphManager::Abort() {
  aborted_ = true;
  return S_OK;
}

// S_FALSE is a success code too, so callers must compare with S_OK.
HRESULT FilterGraphManager::ShouldOperationContinue() { return aborted_ ? S_FALSE : S_OK; }

HRESULT FilterGraphManager::AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR, IBaseFilter**) {
  return E_NOTIMPL;
}

}  // namespace dshow::graph
