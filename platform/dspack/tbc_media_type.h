// Media-type helpers and TBCMediaType, an AM_MEDIA_TYPE that owns its format block.
//
// Ownership rules of an AM_MEDIA_TYPE record: pbFormat (cbFormat bytes) comes from CoTaskMemAlloc
// and belongs to the record; pUnk, when set, holds a reference. A type handed out by an enumerator
// or by IMediaSample::GetMediaType is itself a CoTaskMemAlloc'ed record: DeleteMediaType frees it.
//
// Threads: plain values; no locking.
#pragma once

#include <memory>

#include "dshow.h"

// Deep copy of `source` into `target` (whose old contents are NOT freed). E_POINTER for a null
// argument, E_OUTOFMEMORY when the format block cannot be copied (then `target` is left empty).
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees the format block and the pUnk reference of `type` and empties them; the record stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A CoTaskMemAlloc'ed deep copy of `source`; null when out of memory or `source` is null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees a CoTaskMemAlloc'ed record and what it owns. Null is allowed.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// Same major type, subtype, format type and format bytes (the sample-size fields are not compared).
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

struct MediaTypeDeleter {
  void operator()(AM_MEDIA_TYPE* type) const { DeleteMediaType(type); }
};
// Sole ownership of a CoTaskMemAlloc'ed record, e.g. from IMediaSample::GetMediaType.
using UniqueMediaType = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

// A media type value: copying copies the format block, destruction frees it. Usable wherever a
// `const AM_MEDIA_TYPE*` is taken. An empty type has GUID_NULL major type (IsValid() false).
class TBCMediaType : public AM_MEDIA_TYPE {
 public:
  TBCMediaType();
  // A deep copy; on out-of-memory the copy is left empty (IsValid() false).
  explicit TBCMediaType(const AM_MEDIA_TYPE& type);
  TBCMediaType(const TBCMediaType& other);
  TBCMediaType(TBCMediaType&& other) noexcept;
  TBCMediaType& operator=(const TBCMediaType& other);
  TBCMediaType& operator=(TBCMediaType&& other) noexcept;
  ~TBCMediaType();

  // Replaces the contents with a copy of `type`. E_OUTOFMEMORY leaves the value empty.
  HRESULT Set(const AM_MEDIA_TYPE& type);
  // Frees everything and returns to the empty type.
  void Clear();
  bool IsValid() const { return !(majortype == GUID_NULL); }

  // Replaces the format block with a copy of `size` bytes at `data` (null data: zeroed bytes).
  // false when out of memory (the old block is then gone and cbFormat is 0).
  bool SetFormat(const void* data, ULONG size);
  BYTE* AllocFormatBuffer(ULONG size);  // zeroed; null when out of memory

  friend bool operator==(const TBCMediaType& a, const TBCMediaType& b) { return MediaTypesEqual(a, b); }

 private:
  static AM_MEDIA_TYPE EmptyRecord();
};
