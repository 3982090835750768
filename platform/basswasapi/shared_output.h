// The platform's shared-mode output behind the API: WASAPI on Windows (wasapi_output.h), the
// PulseAudio server on Linux (pulse_output.h). Both have the same members and thread rules.
#pragma once

#ifdef _WIN32
#include "wasapi_output.h"
namespace basswasapi {
using SharedOutput = WasapiOutput;
}
#else
#include "pulse_output.h"
namespace basswasapi {
using SharedOutput = PulseOutput;
}
#endif
