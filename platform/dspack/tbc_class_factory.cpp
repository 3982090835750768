/*
 * Keeps a process-wide list of filter templates and lets COM create objects from them.
 * CreateFilter puts each new template at the head of the list, which owns it until static
 * teardown. RegisterAllServers hands the templates to COM as class factories, and COM then calls
 * CreateInstance, which runs the template's create function. The list's destructor revokes the
 * registrations before the templates are freed.
 */
#include "tbc_class_factory.h"

#include <new>

// ---- TBCClassFactory ----------------------------------------------------------------------------

TBCClassFactory::TBCClassFactory(TBCComClass com_class, std::string_view name, REFCLSID class_id, REFCLSID category,
                                 DWORD merit, UINT pin_count, const REGFILTERPINS* pins)
    : com_class_(com_class), name_(name), class_id_(class_id), category_(category), merit_(merit),
      pin_count_(pin_count), pins_(pins) {}

TBCClassFactory* TBCClassFactory::CreateFilter(TBCComClass com_class, std::string_view name, REFCLSID class_id,
                                               REFCLSID category, DWORD merit, UINT pin_count,
                                               const REGFILTERPINS* pins) {
  std::unique_ptr<TBCClassFactory> factory(
      new TBCClassFactory(com_class, name, class_id, category, merit, pin_count, pins));
  // The raw pointer is taken before the move, which leaves `factory` empty.
  TBCClassFactory* made = factory.get();
  TBCFilterTemplates::Instance().AddAtHead(std::move(factory));
  return made;
}

HRESULT TBCClassFactory::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TBCClassFactory::AddRef() { return ++ref_count_; }

ULONG TBCClassFactory::Release() { return --ref_count_; }

HRESULT TBCClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An outer object needs the new object's own IUnknown to control its lifetime, so no other
  // interface may be asked for when aggregating.
  if (outer && !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  if (!com_class_.create) return E_UNEXPECTED;
  TBCUnknown* created = nullptr;
  // C++ exceptions must not cross the COM boundary, so they become result codes here.
  try {
    created = com_class_.create(*this, outer);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  if (!created) return E_OUTOFMEMORY;
  // Hold it across the query, so that an object that does not answer `riid` is destroyed.
  created->NonDelegatingAddRef();
  // The count goes from 0 to 1 before the query. A successful query makes it 2 and the release
  // leaves the caller's 1; a failed one leaves 1, and the release drops it to 0.
  const HRESULT hr = created->NonDelegatingQueryInterface(riid, object);
  created->NonDelegatingRelease();
  return hr;
}

HRESULT TBCClassFactory::LockServer(BOOL /*lock*/) { return S_OK; }

HRESULT TBCClassFactory::RegisterServer() {
  // Held across the COM call, so two threads cannot both see a zero cookie and register twice.
  vg::MutexLock lock(registration_lock_);
  if (cookie_ != 0) return S_FALSE;
  return CoRegisterClassObject(class_id_, static_cast<IClassFactory*>(this), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                               &cookie_);
}

HRESULT TBCClassFactory::UnregisterServer() {
  vg::MutexLock lock(registration_lock_);
  if (cookie_ == 0) return S_FALSE;
  const HRESULT hr = CoRevokeClassObject(cookie_);
  // Cleared even when the revoke fails, so a second call answers S_FALSE and RegisterServer can
  // register again.
  cookie_ = 0;
  return hr;
}

// ---- TBCFilterTemplates -------------------------------------------------------------------------

TBCFilterTemplates& TBCFilterTemplates::Instance() {
  // Made by the first template and destroyed, with every template, when the module unloads.
  static TBCFilterTemplates templates;
  return templates;
}

TBCFilterTemplates::~TBCFilterTemplates() {
  // COM must not keep pointers to factories that are about to go.
  UnregisterAllServers();
}

void TBCFilterTemplates::AddAtHead(std::unique_ptr<TBCClassFactory> factory) {
  vg::MutexLock lock(lock_);
  // Making A and then B gives the order B, A. Inserting moves the owning pointers, not the
  // factories, so pointers handed out earlier stay valid.
  templates_.insert(templates_.begin(), std::move(factory));
}

TBCClassFactory* TBCFilterTemplates::Find(REFCLSID class_id) {
  vg::MutexLock lock(lock_);
  for (const auto& factory : templates_) {
    // With duplicate class identifiers the template made last wins. The pointer remains good after
    // the lock is released, as templates are not removed before teardown.
    if (factory->ClassID() == class_id) return factory.get();
  }
  return nullptr;
}

// Returns a snapshot, so the register and unregister loops call COM without holding the list lock.
std::vector<TBCClassFactory*> TBCFilterTemplates::List() {
  vg::MutexLock lock(lock_);
  std::vector<TBCClassFactory*> list;
  for (const auto& factory : templates_) list.push_back(factory.get());
  return list;
}

size_t TBCFilterTemplates::Count() {
  vg::MutexLock lock(lock_);
  return templates_.size();
}

HRESULT TBCFilterTemplates::RegisterAllServers() {
  HRESULT result = S_OK;
  for (TBCClassFactory* factory : List()) {
    const HRESULT hr = factory->RegisterServer();
    // A failure does not stop the loop, and the first one is reported: S_OK, E_FAIL, E_OUTOFMEMORY
    // gives E_FAIL. S_FALSE from a template already registered does not count as a failure.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT TBCFilterTemplates::UnregisterAllServers() {
  HRESULT result = S_OK;
  for (TBCClassFactory* factory : List()) {
    const HRESULT hr = factory->UnregisterServer();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}
