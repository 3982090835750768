// The exported functions of libbass: argument checks, handle look-up and locking, and the calling
// thread's error code around the channel classes.
#include <cmath>

#include "bass_file.h"
#include "library.h"
#include "proc_stream.h"
#include "push_stream.h"
#include "utf_text.h"

using namespace bass_internal;

namespace {

constexpr DWORD kGetDataFlags = 0xF0000000;  // the length's top bits carry the mode
// Largest byte count that BASS_StreamPutData accepts in one call, compared after the end flag is
// taken off.
constexpr DWORD kMaxLength = 0x3FFFFFFF;

// The attributes that BASS serves itself, under the channel's lock; any other is the channel's
// owner's to answer (Channel::OwnerAttribute).
bool IsBassAttribute(DWORD attrib) { return attrib == BASS_ATTRIB_VOL || attrib == BASS_ATTRIB_FREQ; }

// Neither size flag is fine, but both at once contradict each other. The lower bound on the rate
// also matters to BASS_ChannelBytes2Seconds, which divides by it.
bool ValidFormat(DWORD freq, DWORD chans, DWORD flags) {
  bool both_sizes = (flags & BASS_SAMPLE_8BITS) && (flags & BASS_SAMPLE_FLOAT);
  return freq >= 1 && freq <= 1000000 && chans >= 1 && chans <= 32 && !both_sizes;
}

// Common path of BASS_StreamCreate, which passes no function table, and CreateAddonStream, which
// must pass one. The checks run in the order start-up, procedure, format, so a call with several
// mistakes reports the first of these.
HSTREAM CreateStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user,
                     const ADDON_FUNCTIONS* funcs) {
  if (!Lib().initialized.load()) return Done(BASS_ERROR_INIT, HSTREAM{0});
  if (!proc) return Done(BASS_ERROR_ILLPARAM, HSTREAM{0});
  if (!ValidFormat(freq, chans, flags)) return Done(BASS_ERROR_FORMAT, HSTREAM{0});
  SampleFormat format{freq, chans, flags};
  std::shared_ptr<Channel> stream;
  // The push marker makes a push stream only for the host's own calls; when a table is given, the
  // value is handed to ProcStream like any other procedure.
  if (proc == STREAMPROC_PUSH && !funcs) {
    stream = std::make_shared<PushStream>(format);
  } else {
    stream = std::make_shared<ProcStream>(format, proc, user, funcs);
  }
  // An add-on stream belongs to the plug-in that is opening a file on this thread, if any.
  HSTREAM handle = RegisterChannelOf(std::move(stream), funcs ? OfferingPlugin() : 0);
  // Handle 0 means that registration failed; the code then standing for this thread is passed on
  // instead of being overwritten with success.
  return Done(handle ? BASS_OK : Error(), handle);
}

}  // namespace

namespace bass_internal {
// The service table's create-stream entry.
HSTREAM CALLBACK CreateAddonStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* inst,
                          const ADDON_FUNCTIONS* funcs) {
  // A null table must stop here: CreateStream would take the call for a host's own stream,
  // register it under no plug-in and accept the push marker.
  if (!funcs) return Done(BASS_ERROR_ILLPARAM, HSTREAM{0});
  return CreateStream(freq, chans, flags, proc, inst, funcs);
}
}  // namespace bass_internal

extern "C" {

// Only device 0 is accepted, and the four unnamed arguments are ignored. The mutex makes the test
// and the start one step, so two threads cannot both start the device.
BOOL WINAPI BASS_Init(int device, DWORD, DWORD, HWND, const void*) {
  if (device != 0) return Done(BASS_ERROR_DEVICE, FALSE);
  Library& lib = Lib();
  vg::MutexLock lock(lib.init_mutex);
  if (lib.initialized.load()) return Done(BASS_ERROR_ALREADY, FALSE);
  lib.device.Start();
  // Set last: the creating functions read this flag without the mutex, so it must not turn true
  // before the device has started.
  lib.initialized.store(true);
  return Done(BASS_OK, TRUE);
}

BOOL WINAPI BASS_Free() {
  Library& lib = Lib();
  vg::MutexLock lock(lib.init_mutex);
  if (!lib.initialized.load()) return Done(BASS_ERROR_INIT, FALSE);
  // Cleared first, so that new creation calls are refused while the channels are being freed; the
  // device stops only after that. Once the flag is down and the mutex released, BASS_Init can
  // start the library again.
  lib.initialized.store(false);
  lib.channels.FreeAll(0);
  lib.device.Stop();
  return Done(BASS_OK, TRUE);
}

int WINAPI BASS_ErrorGetCode() { return Error(); }

// Setting and getting share one handler call: the mode argument tells them apart, and the value
// travels by pointer both ways. An option that the call does not accept gives BASS_ERROR_ILLTYPE.
BOOL WINAPI BASS_SetConfig(DWORD option, DWORD value) {
  if (Lib().configs.Call(option, BASS_CONFIGPROC_SET, &value)) return Done(BASS_OK, TRUE);
  return Done(BASS_ERROR_ILLTYPE, FALSE);
}

DWORD WINAPI BASS_GetConfig(DWORD option) {
  DWORD value = 0;
  if (Lib().configs.Call(option, 0, &value)) return Done(BASS_OK, value);
  // All ones could also be a genuine option value, so a caller has to look at the error code to
  // tell the two apart.
  return Done(BASS_ERROR_ILLTYPE, ~DWORD{0});
}

// Answers a single option, the one through which an add-on obtains the service table, whose
// create-stream entry is CreateAddonStream.
const void* WINAPI BASS_GetConfigPtr(DWORD option) {
  if (option == BASS_CONFIG_ADDON) return Done(BASS_OK, ServiceTable());
  return Done(BASS_ERROR_ILLTYPE, static_cast<const void*>(nullptr));
}

HPLUGIN WINAPI BASS_PluginLoad(const void* file, DWORD flags) {
  if (!file) return Done(BASS_ERROR_FILEOPEN, HPLUGIN{0});
  // The flag alone decides how the untyped pointer is read: as UTF-16 text converted to UTF-8, or
  // as a byte string taken unchanged. A wrong flag would misread the memory.
  std::string path = (flags & BASS_UNICODE) ? vgtext::Utf16ToUtf8(static_cast<const char16_t*>(file))
                                            : std::string(static_cast<const char*>(file));
  int error = BASS_OK;
  HPLUGIN plugin = Lib().plugins.Load(path.c_str(), &error);
  return Done(error, plugin);
}

BOOL WINAPI BASS_PluginFree(HPLUGIN handle) {
  // The callback frees the channels registered under this plug-in's handle, which is why
  // CreateStream records the offering plug-in: such streams run on the plug-in's function table.
  bool freed = Lib().plugins.Free(handle, [](HPLUGIN plugin) { Lib().channels.FreeAll(plugin); });
  return freed ? Done(BASS_OK, TRUE) : Done(BASS_ERROR_HANDLE, FALSE);
}

// Offers one opened file to the loaded plug-ins until one makes a stream of it. The two unnamed
// QWORD arguments are ignored.
HSTREAM WINAPI BASS_StreamCreateFile(BOOL mem, const void* file, QWORD, QWORD, DWORD flags) {
  if (!Lib().initialized.load()) return Done(BASS_ERROR_INIT, HSTREAM{0});
  // Only local files: no plug-in here reads from memory.
  if (mem) return Done(BASS_ERROR_NOTAVAIL, HSTREAM{0});
  if (!file) return Done(BASS_ERROR_FILEOPEN, HSTREAM{0});
  int error = BASS_OK;
  std::shared_ptr<BASSFILE_OBJECT> opened = OpenFile(file, (flags & BASS_UNICODE) != 0, &error);
  if (!opened) return Done(error, HSTREAM{0});
  // Each plug-in in turn; the last refusal's code stands. The file stays open only if a plug-in
  // handed it to its stream.
  HSTREAM stream = 0;
  // This start value is the answer when no plug-in is loaded at all.
  int last_error = BASS_ERROR_FILEFORM;
  Lib().plugins.TryEach([&](const Plugin& plugin) {
    // Clears the code left by the previous plug-in, so that a refusal without a code is seen as
    // such and becomes BASS_ERROR_FILEFORM.
    SetError(BASS_OK);
    // Names the plug-in for the length of the create call only, since CreateStream reads it on
    // this same thread to record the stream's owner. Without the reset to 0, a later add-on stream
    // made on this thread would be booked to the wrong plug-in.
    SetOfferingPlugin(plugin.handle);
    stream = plugin.create(opened.get(), flags);
    SetOfferingPlugin(0);
    if (stream) return true;
    last_error = Error() != BASS_OK ? Error() : BASS_ERROR_FILEFORM;
    return false;
  });
  return stream ? Done(BASS_OK, stream) : Done(last_error, HSTREAM{0});
}

HSTREAM WINAPI BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user) {
  return CreateStream(freq, chans, flags, proc, user, nullptr);
}

// The length argument carries both the byte count and the end flag, which are split before any
// check. On success the result is the amount that Put reports as queued, not the amount just
// given.
DWORD WINAPI BASS_StreamPutData(HSTREAM handle, const void* buffer, DWORD length) {
  constexpr DWORD kFail = ~DWORD{0};
  bool end = (length & BASS_STREAMPROC_END) != 0;
  DWORD bytes = length & ~BASS_STREAMPROC_END;
  std::shared_ptr<Channel> channel = FindChannel(handle);
  if (!channel || channel->IsFreed()) return Done(BASS_ERROR_HANDLE, kFail);
  // The shared pointer above keeps the object alive while this raw pointer is in use. Any other
  // kind of channel gives null and is refused.
  auto* push = dynamic_cast<PushStream*>(channel.get());
  if (!push) return Done(BASS_ERROR_NOTAVAIL, kFail);
  // Only whole sample frames are taken: with 16-bit stereo a frame is 4 bytes, so 10 bytes are
  // refused and 12 accepted. A null buffer is allowed with zero bytes, which lets a caller send
  // the end flag alone.
  if (bytes > kMaxLength || (bytes && !buffer) || bytes % push->format().FrameBytes()) {
    return Done(BASS_ERROR_ILLPARAM, kFail);
  }
  DWORD queued = 0;
  int error = push->Put(buffer, bytes, end, &queued);
  return error == BASS_OK ? Done(BASS_OK, queued) : Done(error, kFail);
}

BOOL WINAPI BASS_StreamFree(HSTREAM handle) {
  return Lib().channels.Free(handle) ? Done(BASS_OK, TRUE) : Done(BASS_ERROR_HANDLE, FALSE);
}

// Splits the length into mode bits and byte count: 4096 combined with BASS_DATA_FLOAT asks for
// 4096 bytes as float samples. Any other mode bit is refused.
DWORD WINAPI BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  constexpr DWORD kFail = ~DWORD{0};
  DWORD mode = length & kGetDataFlags;
  DWORD bytes = length & ~kGetDataFlags;
  LockedChannel channel(handle);
  if (!channel) return Done(BASS_ERROR_HANDLE, kFail);
  if (mode & ~BASS_DATA_FLOAT) return Done(BASS_ERROR_ILLPARAM, kFail);
  // Comes before the buffer and decoding checks, because asking how much is available needs no
  // buffer and works on a playing channel too.
  if (bytes == BASS_DATA_AVAILABLE) return Done(BASS_OK, channel->AvailableLocked());
  if (!buffer) return Done(BASS_ERROR_ILLPARAM, kFail);
  if (!channel->format().IsDecoding()) return Done(BASS_ERROR_NOTAVAIL, kFail);
  ReadResult read = (mode & BASS_DATA_FLOAT) ? channel->ReadFloatLocked(static_cast<float*>(buffer), bytes)
                                             : channel->ReadLocked(buffer, bytes);
  // An empty read without an error is a success with 0 bytes; only all ones means failure.
  return read.error == BASS_OK ? Done(BASS_OK, read.bytes) : Done(read.error, kFail);
}

BOOL WINAPI BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
  std::shared_ptr<Channel> found = FindChannel(handle);
  if (!found) return Done(BASS_ERROR_HANDLE, FALSE);
  if (!info) return Done(BASS_ERROR_ILLPARAM, FALSE);
  // The owner is asked first, without the lock. Only if it does not answer is the channel locked
  // and asked itself; the handle is tested again there, as the channel may have been freed since
  // the look-up.
  if (!found->OwnerInfo(info)) {
    LockedChannel channel(std::move(found));
    if (!channel) return Done(BASS_ERROR_HANDLE, FALSE);
    channel->InfoLocked(info);
  }
  return Done(BASS_OK, TRUE);
}

// Length and position of a channel whose owner answers them are asked without the channel's lock
// (Channel::OwnerLength, OwnerPosition), so that the channel's reader never waits for the owner.
QWORD WINAPI BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  std::shared_ptr<Channel> found = FindChannel(handle);
  if (!found) return Done(BASS_ERROR_HANDLE, ~QWORD{0});
  QWORD length = 0;
  // Left unset on purpose of the flow below: either the owner's answer or the locked call fills it
  // before it is read.
  int error;
  if (!found->OwnerLength(mode, &length, &error)) {
    LockedChannel channel(std::move(found));
    if (!channel) return Done(BASS_ERROR_HANDLE, ~QWORD{0});
    error = channel->LengthLocked(mode, &length);
  }
  return error == BASS_OK ? Done(BASS_OK, length) : Done(error, ~QWORD{0});
}

QWORD WINAPI BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  std::shared_ptr<Channel> found = FindChannel(handle);
  if (!found) return Done(BASS_ERROR_HANDLE, ~QWORD{0});
  QWORD pos = 0;
  int error;
  if (!found->OwnerPosition(mode, &pos, &error)) {
    LockedChannel channel(std::move(found));
    if (!channel) return Done(BASS_ERROR_HANDLE, ~QWORD{0});
    error = channel->PositionLocked(mode, &pos);
  }
  return error == BASS_OK ? Done(BASS_OK, pos) : Done(error, ~QWORD{0});
}

BOOL WINAPI BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  std::shared_ptr<Channel> found = FindChannel(handle);
  if (!found) return Done(BASS_ERROR_HANDLE, FALSE);
  int error;
  // Follows the same route as the queries: an owner that handles the seek does so without the
  // channel's lock, and its error code is final.
  if (!found->OwnerSeek(pos, mode, &error)) {
    LockedChannel channel(std::move(found));
    if (!channel) return Done(BASS_ERROR_HANDLE, FALSE);
    error = channel->SetPositionLocked(pos, mode);
  }
  return error == BASS_OK ? Done(BASS_OK, TRUE) : Done(error, FALSE);
}

// The conversions read only the channel's fixed format, without its lock, so that an add-on may
// call them on its own stream from inside the stream's slots.
double WINAPI BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  std::shared_ptr<Channel> channel = FindChannel(handle);
  if (!channel || channel->IsFreed()) return Done(BASS_ERROR_HANDLE, -1.0);
  const SampleFormat& format = channel->format();
  // For 44100 Hz and 4-byte frames, 176400 bytes give 1.0 second. Failure is -1.0, which no real
  // position can produce.
  return Done(BASS_OK, static_cast<double>(pos) / (double(format.freq) * format.FrameBytes()));
}

QWORD WINAPI BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
  std::shared_ptr<Channel> channel = FindChannel(handle);
  if (!channel || channel->IsFreed()) return Done(BASS_ERROR_HANDLE, ~QWORD{0});
  // Written as a negated comparison so that NaN is refused along with negative values. The upper
  // limit keeps the conversion to an integer in range: 1e9 seconds at the highest rate of 1000000
  // Hz is 1e15 frames.
  if (!(pos >= 0) || pos > 1e9) return Done(BASS_ERROR_ILLPARAM, ~QWORD{0});
  const SampleFormat& format = channel->format();
  // Whole sample frames, rounded down; the small allowance keeps 0.1 s from landing a frame short.
  QWORD frames = static_cast<QWORD>(std::floor(pos * format.freq + 1e-6));
  // Multiplying after rounding keeps the result on a frame boundary: 0.5 s at 11025 Hz is 5512.5
  // frames, so 5512 frames, or 22048 bytes at 4 bytes each.
  return Done(BASS_OK, frames * format.FrameBytes());
}

BOOL WINAPI BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  int error;
  if (IsBassAttribute(attrib)) {
    LockedChannel channel(handle);
    if (!channel) return Done(BASS_ERROR_HANDLE, FALSE);
    error = channel->SetAttributeLocked(attrib, value);
  } else {
    std::shared_ptr<Channel> channel = FindChannel(handle);
    if (!channel) return Done(BASS_ERROR_HANDLE, FALSE);
    // The last argument selects setting rather than getting. The pointer leads to this function's
    // own copy, so anything the owner writes there does not reach the caller.
    error = channel->OwnerAttribute(attrib, &value, true);
  }
  return error == BASS_OK ? Done(BASS_OK, TRUE) : Done(error, FALSE);
}

BOOL WINAPI BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
  std::shared_ptr<Channel> found = FindChannel(handle);
  if (!found) return Done(BASS_ERROR_HANDLE, FALSE);
  // Checked before the branch, since both ways of answering write through this pointer.
  if (!value) return Done(BASS_ERROR_ILLPARAM, FALSE);
  int error;
  if (IsBassAttribute(attrib)) {
    LockedChannel channel(std::move(found));
    if (!channel) return Done(BASS_ERROR_HANDLE, FALSE);
    error = channel->GetAttributeLocked(attrib, value);
  } else {
    error = found->OwnerAttribute(attrib, value, false);
  }
  return error == BASS_OK ? Done(BASS_OK, TRUE) : Done(error, FALSE);
}

BOOL WINAPI BASS_ChannelPlay(DWORD handle, BOOL restart) {
  std::shared_ptr<Channel> found = FindChannel(handle);
  {
    // Copies the reference instead of moving it as the functions above do, because the device
    // still needs it after this block. A failed start returns from inside the block, so the device
    // never receives that channel.
    LockedChannel channel(found);
    if (!channel) return Done(BASS_ERROR_HANDLE, FALSE);
    int error = channel->PlayLocked(restart != 0);
    if (error != BASS_OK) return Done(error, FALSE);
  }
  // Outside the channel's lock: the device takes its own lock before any channel's.
  Lib().device.Add(std::move(found));
  return Done(BASS_OK, TRUE);
}

BOOL WINAPI BASS_ChannelStop(DWORD handle) {
  LockedChannel channel(handle);
  if (!channel) return Done(BASS_ERROR_HANDLE, FALSE);
  channel->StopLocked();
  return Done(BASS_OK, TRUE);
}

DWORD WINAPI BASS_ChannelIsActive(DWORD handle) {
  LockedChannel channel(handle);
  // A bad handle gives the same result as a stopped channel; only the error code distinguishes
  // them.
  if (!channel) return Done(BASS_ERROR_HANDLE, BASS_ACTIVE_STOPPED);
  return Done(BASS_OK, channel->ActivityLocked());
}

}  // extern "C"
