/*
 * Copies, compares and frees media type records, and wraps them in a value class that cleans up
 * after itself. A record owns two things, its format block and its pUnk reference, and the
 * functions keep both consistent even when memory runs out. TBCMediaType builds on CopyMediaType
 * and FreeMediaType: Set clears first and then copies, while moves take over the pointers and
 * leave the source empty.
 */
#include "tbc_media_type.h"

#include <cstring>

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  if (target == source) return S_OK;
  *target = *source;
  // The assignment above copied the source's pointers, so the block must now be replaced by an own
  // copy or cleared. A size without a block, or a block without a size, becomes null and 0.
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      // No reference has been taken yet, so the pointer is cleared; otherwise a later
      // FreeMediaType would release one that the target does not hold.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->pbFormat = nullptr;
    target->cbFormat = 0;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat) CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk) type.pUnk->Release();
  type.pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  if (!source) return nullptr;
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    // Freeing the record alone is enough, because a failed copy leaves it owning nothing.
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (!(a.majortype == b.majortype) || !(a.subtype == b.subtype) || !(a.formattype == b.formattype)) return false;
  if (a.cbFormat != b.cbFormat) return false;
  // With size 0 the block pointers may be null, so memcmp is skipped.
  return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// ---- TBCMediaType -------------------------------------------------------------------------------

AM_MEDIA_TYPE TBCMediaType::EmptyRecord() {
  AM_MEDIA_TYPE type{};
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 1;
  return type;
}

TBCMediaType::TBCMediaType() : AM_MEDIA_TYPE(EmptyRecord()) {}

TBCMediaType::TBCMediaType(const AM_MEDIA_TYPE& type) : TBCMediaType() { Set(type); }

TBCMediaType::TBCMediaType(const TBCMediaType& other) : TBCMediaType() { Set(other); }

TBCMediaType::TBCMediaType(TBCMediaType&& other) noexcept : AM_MEDIA_TYPE(other) {
  // Both records now hold the same pointers; emptying the source keeps its destructor from freeing
  // them a second time.
  static_cast<AM_MEDIA_TYPE&>(other) = EmptyRecord();
}

TBCMediaType& TBCMediaType::operator=(const TBCMediaType& other) {
  if (this != &other) Set(other);
  return *this;
}

TBCMediaType& TBCMediaType::operator=(TBCMediaType&& other) noexcept {
  if (this != &other) {
    Clear();
    static_cast<AM_MEDIA_TYPE&>(*this) = other;
    static_cast<AM_MEDIA_TYPE&>(other) = EmptyRecord();
  }
  return *this;
}

TBCMediaType::~TBCMediaType() { FreeMediaType(*this); }

HRESULT TBCMediaType::Set(const AM_MEDIA_TYPE& type) {
  // Clear would otherwise free the very block that is to be copied.
  if (&type == this) return S_OK;
  Clear();
  const HRESULT hr = CopyMediaType(this, &type);
  if (FAILED(hr)) Clear();
  return hr;
}

void TBCMediaType::Clear() {
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = EmptyRecord();
}

bool TBCMediaType::SetFormat(const void* data, ULONG size) {
  BYTE* block = AllocFormatBuffer(size);
  // A null block is also the normal answer for size 0, which counts as success. The old block is
  // already freed here, so data must not point into it.
  if (!block) return size == 0;
  if (data) std::memcpy(block, data, size);
  return true;
}

BYTE* TBCMediaType::AllocFormatBuffer(ULONG size) {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
  if (size == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!pbFormat) return nullptr;
  std::memset(pbFormat, 0, size);
  cbFormat = size;
  return pbFormat;
}
