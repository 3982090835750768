#include "vx_stream.h"

TVxStream::TVxStream() : FG(std::make_unique<TFilterGraph>()) { FG->SetGraphEdit(true); }

// The graph goes first: freeing it deactivates it and releases the graph manager with its filters.
TVxStream::~TVxStream() { FG.reset(); }

void TVxStream::FilterGraphDSEvent(TFilterGraph*, LONG, LONG, LONG) {}

void TVxStream::UpdateVideoSize() {
  RECT destination{};
  if (!FVideoHeld) GetClientRect(ClipWnd, &destination);
  if (pDisplay) {
    const MFVideoNormalizedRect whole_picture{0.0f, 0.0f, 1.0f, 1.0f};
    pDisplay->SetVideoPosition(&whole_picture, &destination);
  } else if (pVMRDisplay) {
    pVMRDisplay->SetVideoPosition(nullptr, &destination);
  } else if (pVMR7Display) {
    pVMR7Display->SetVideoPosition(nullptr, &destination);
  }
}

void TVxStream::ShowVideo() {
  FVideoHeld = false;
  UpdateVideoSize();
}
