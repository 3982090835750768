// Plays a file through the system's EVR without the add-on, as the add-on would set it up: the EVR
// created and added to a graph, its display control given a window, the file rendered, the graph
// paused (the first frame), run for a second, stopped and released. Usage: evr_probe FILE
// Exit code: 0 when every step succeeded, 2 when the system has no EVR, 1 when a step failed (the
// step is printed). A system whose EVR crashes in these steps ends the process on the fault.
#include <windows.h>
#include <objbase.h>
#include <dshow.h>

#include <cstdio>

#include "com_ptr.h"

namespace {

int Failed(const char* step, HRESULT hr) {
  std::printf("evr_probe: %s failed: 0x%08lx\n", step, static_cast<unsigned long>(hr));
  return 1;
}

void PumpFor(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
}

int Probe(const wchar_t* file) {
  HWND window = CreateWindowW(L"STATIC", L"evr_probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240, nullptr,
                              nullptr, nullptr, nullptr);
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
  if (FAILED(hr)) return Failed("creating the graph", hr);
  ComPtr<IBaseFilter> evr;
  if (FAILED(CoCreateInstance(CLSID_EnhancedVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              evr.PutVoid()))) {
    return 2;
  }
  if (FAILED(hr = graph->AddFilter(evr.get(), L"evr"))) return Failed("AddFilter", hr);
  ComPtr<IMFGetService> service = evr.As<IMFGetService>();
  ComPtr<IMFVideoDisplayControl> display;
  if (!service) return Failed("IMFGetService", E_NOINTERFACE);
  if (FAILED(hr = service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, display.PutVoid()))) {
    return Failed("GetService", hr);
  }
  if (FAILED(hr = display->SetVideoWindow(window))) return Failed("SetVideoWindow", hr);
  if (FAILED(hr = graph->RenderFile(file, nullptr))) return Failed("RenderFile", hr);
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  if (FAILED(hr = control->Pause())) return Failed("Pause", hr);
  PumpFor(500);
  if (FAILED(hr = control->Run())) return Failed("Run", hr);
  PumpFor(1000);
  if (FAILED(hr = control->Stop())) return Failed("Stop", hr);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: evr_probe FILE\n");
    return 1;
  }
  CoInitialize(nullptr);
  const int result = Probe(argv[1]);  // every COM object is released on return
  CoUninitialize();
  std::printf("evr_probe: %s\n", result == 0 ? "played" : result == 2 ? "no EVR" : "failed");
  return result;
}
