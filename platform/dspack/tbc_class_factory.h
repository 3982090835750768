// TBCClassFactory: a filter template (the class to create, its name, class identifier, category,
// merit and pin descriptions) that is also the class's IClassFactory; TBCFilterTemplates: the
// process-wide list of templates.
//
// A filter class is given as a TBCComClass: the function that creates an object of the class from
// a template and an outer unknown ("CreateFromFactory"). TBCComClassOf<T>() makes it from a class
// with `static TBCUnknown* CreateFromFactory(TBCClassFactory& factory, IUnknown* controller)`,
// which returns a new object with a count of 0 (or null when it cannot be made).
//
// TBCClassFactory::CreateFilter makes a template and links it in at the head of the list, so the
// template made last comes first. The list owns its templates and destroys them when the module
// unloads (its static storage ends). Templates are made at load and not changed afterwards.
//
// Ownership: the list owns each template (std::unique_ptr). COM references on a template (as an
// IClassFactory) are counted but never delete it; the COM class registry made by Register holds
// such a reference until Unregister. `pins` is not copied: it must outlive the template (static
// tables). CreateInstance hands the caller the object's first reference.
//
// Threads: templates are made and the list is read from any thread; the list's lock guards the
// links. CreateInstance may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dshow.h"
#include "tbc_unknown.h"
#include "thread_annotations.h"

class TBCClassFactory;

struct TBCComClass {
  TBCUnknown* (*create)(TBCClassFactory& factory, IUnknown* controller) = nullptr;
};

template <class T>
TBCComClass TBCComClassOf() {
  return TBCComClass{&T::CreateFromFactory};
}

class TBCClassFactory final : public IClassFactory {
 public:
  // Makes a template with these seven values and puts it at the head of the template list.
  // Returns the template (owned by the list).
  static TBCClassFactory* CreateFilter(TBCComClass com_class, std::string_view name, REFCLSID class_id,
                                       REFCLSID category, DWORD merit, UINT pin_count,
                                       const REGFILTERPINS* pins);

  // IUnknown: answers IUnknown and IClassFactory; the count never deletes the template.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IClassFactory: a new object of the class; with an outer unknown only IID_IUnknown may be asked
  // (CLASS_E_NOAGGREGATION otherwise). E_POINTER, E_OUTOFMEMORY, or the object's QueryInterface
  // result (the object is destroyed when it does not answer `riid`).
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  const std::string& Name() const { return name_; }
  const CLSID& ClassID() const { return class_id_; }
  const CLSID& Category() const { return category_; }
  DWORD Merit() const { return merit_; }
  UINT PinCount() const { return pin_count_; }
  const REGFILTERPINS* Pins() const { return pins_; }
  TBCComClass ComClass() const { return com_class_; }

  // Registers this template with COM's class registry (CoRegisterClassObject), so CoCreateInstance
  // finds the class; S_FALSE when already registered. Unregister withdraws it (S_FALSE when not
  // registered).
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

 private:
  friend class TBCFilterTemplates;
  TBCClassFactory(TBCComClass com_class, std::string_view name, REFCLSID class_id, REFCLSID category,
                  DWORD merit, UINT pin_count, const REGFILTERPINS* pins);

  const TBCComClass com_class_;
  const std::string name_;
  const CLSID class_id_;
  const CLSID category_;
  const DWORD merit_;
  const UINT pin_count_;
  const REGFILTERPINS* const pins_;
  std::atomic<ULONG> ref_count_{0};
  vg::Mutex registration_lock_;
  DWORD cookie_ GUARDED_BY(registration_lock_) = 0;  // 0 when not registered
};

class TBCFilterTemplates {
 public:
  static TBCFilterTemplates& Instance();

  // The first template (head first) whose class identifier is `class_id`; null when none.
  TBCClassFactory* Find(REFCLSID class_id);
  // The templates in list order, head first.
  std::vector<TBCClassFactory*> List();
  size_t Count();

  // Every template registered with / withdrawn from COM.
  HRESULT RegisterAllServers();
  HRESULT UnregisterAllServers();

  ~TBCFilterTemplates();

 private:
  friend class TBCClassFactory;
  TBCFilterTemplates() = default;
  void AddAtHead(std::unique_ptr<TBCClassFactory> factory);

  vg::Mutex lock_;
  std::vector<std::unique_ptr<TBCClassFactory>> templates_ GUARDED_BY(lock_);  // head first
};
