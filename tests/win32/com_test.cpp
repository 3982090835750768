// COM runtime: initialisation per thread, creation through the class registry, withdrawal of a
// class, and object lifetime through the last Release.
#include <gtest/gtest.h>

#include <thread>

#include "com_ptr.h"
#include "counted_object.h"
#include "win32.h"

namespace {

using vgtest::CountedFactory;
using vgtest::kCountedClass;
using vgtest::RefCount;

constexpr CLSID kUnknownClass{0x0D9B6A53, 0x77E1, 0x4C0B, {0x8F, 0x21, 0x3E, 0x5A, 0x90, 0x6C, 0xB4, 0x02}};

// Registers the counted class for one test and takes it away again afterwards.
class ComTest : public testing::Test {
 protected:
  // Initialisation comes first because creation is refused on a thread without it. Each test
  // starts with one registration, named by cookie_, and the registry as the factory's only owner.
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    auto* factory = new CountedFactory(&objects_destroyed_, &factory_destroyed_);
    ASSERT_EQ(CoRegisterClassObject(kCountedClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    factory->Release();  // the registry holds the factory now
    EXPECT_NE(cookie_, 0u);
  }
  void TearDown() override {
    // A test that revokes the class itself sets cookie_ to 0 to skip this step.
    if (cookie_) {
      EXPECT_EQ(CoRevokeClassObject(cookie_), S_OK);
    }
    CoUninitialize();
  }

  HRESULT Create(REFIID riid, void** object) {
    return CoCreateInstance(kCountedClass, nullptr, CLSCTX_INPROC_SERVER, riid, object);
  }

  // The factory is given pointers to these counters, so they must outlive it; TearDown revokes the
  // class while the fixture still exists.
  std::atomic<int> objects_destroyed_{0};
  std::atomic<int> factory_destroyed_{0};
  DWORD cookie_ = 0;
};

TEST_F(ComTest, CreatesAnObjectThatTheLastReleaseDestroys) {
  IPersist* object = nullptr;
  ASSERT_EQ(Create(IID_IPersist, reinterpret_cast<void**>(&object)), S_OK);
  ASSERT_NE(object, nullptr);
  CLSID class_id{};
  EXPECT_EQ(object->GetClassID(&class_id), S_OK);
  EXPECT_EQ(class_id, kCountedClass);
  EXPECT_EQ(RefCount(object), 1u);

  // AddRef and Release return the new count, so the object goes from 1 to 2, back to 1, and is
  // destroyed at 0.
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(objects_destroyed_, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(objects_destroyed_, 1);
}

TEST_F(ComTest, RefusedCreationsLeaveNoObject) {
  struct Case {
    const char* what;
    CLSID class_id;
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"unknown class", kUnknownClass, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"interface the object lacks", kCountedClass, IID_IMoniker, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    void* object = reinterpret_cast<void*>(0x1);  // must come back null
    EXPECT_EQ(CoCreateInstance(c.class_id, nullptr, CLSCTX_INPROC_SERVER, c.iid, &object), c.expected) << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
  }
  // With nowhere to store a result the call fails outright. The count of 1 expected below is
  // already used up by the refused interface's object.
  EXPECT_EQ(CoCreateInstance(kCountedClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  // The object made for the refused interface was destroyed, not leaked.
  EXPECT_EQ(objects_destroyed_, 1);
}

TEST_F(ComTest, WithdrawnClassIsNotRegisteredUntilRestored) {
  // Withdrawal hides the class but keeps its registration: restoring it takes only the class id,
  // and cookie_ stays valid for TearDown.
  ASSERT_EQ(VgCoWithdrawClass(kCountedClass), S_OK);
  ComPtr<IUnknown> object;
  EXPECT_EQ(Create(IID_IUnknown, object.PutVoid()), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(object);

  ASSERT_EQ(VgCoRestoreClass(kCountedClass), S_OK);
  EXPECT_EQ(Create(IID_IUnknown, object.PutVoid()), S_OK);
  EXPECT_TRUE(object);

  // A class that was never registered can be neither withdrawn nor restored.
  EXPECT_EQ(VgCoWithdrawClass(kUnknownClass), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(VgCoRestoreClass(kUnknownClass), REGDB_E_CLASSNOTREG);
}

TEST_F(ComTest, ThreadWithoutComIsRefusedUntilItInitialises) {
  // The starting values are the opposite of what is expected, so a call that never ran fails the
  // test.
  HRESULT before = S_OK, after = E_FAIL;
  void* refused = reinterpret_cast<void*>(0x1);
  std::thread([&] {
    // The class is registered by the fixture's thread, so the refusal comes from this thread's
    // missing initialisation.
    before = CoCreateInstance(kCountedClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &refused);
    if (CoInitialize(nullptr) != S_OK) return;
    ComPtr<IUnknown> object;
    after = Create(IID_IUnknown, object.PutVoid());
    // Releases the object while COM is still initialised here; left to its scope, it would go only
    // after CoUninitialize.
    object = nullptr;
    CoUninitialize();
  }).join();
  EXPECT_EQ(before, CO_E_NOTINITIALIZED);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(after, S_OK);
}

TEST_F(ComTest, InitialisationNestsAndBalancesPerThread) {
  // The fixture initialised this thread: further calls nest.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // CoInitialize made this thread apartment-threaded, and a thread cannot change its mode while
  // initialised.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);  // not counted
  CoUninitialize();  // balances the S_FALSE; the fixture's call still holds
  ComPtr<IUnknown> object;
  EXPECT_EQ(Create(IID_IUnknown, object.PutVoid()), S_OK);

  HRESULT first = E_FAIL, second = E_FAIL, after_balance = S_OK;
  // A new thread has no mode yet, so it may choose the multithreaded one. Its two successful
  // calls, S_OK and S_FALSE, need two CoUninitialize calls before creation is refused again.
  std::thread([&] {
    first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    second = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
    CoUninitialize();
    void* unused = nullptr;
    after_balance = CoCreateInstance(kCountedClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &unused);
  }).join();
  EXPECT_EQ(first, S_OK);
  EXPECT_EQ(second, S_FALSE);
  EXPECT_EQ(after_balance, CO_E_NOTINITIALIZED);
}

TEST_F(ComTest, RevokeReleasesTheFactoryAndUnregistersTheClass) {
  EXPECT_EQ(factory_destroyed_, 0);
  ASSERT_EQ(CoRevokeClassObject(cookie_), S_OK);
  // SetUp gave up its own reference, so the registry's was the last one and revoking destroys the
  // factory at once.
  EXPECT_EQ(factory_destroyed_, 1);
  EXPECT_EQ(CoRevokeClassObject(cookie_), E_INVALIDARG);
  // Keeps TearDown from revoking again, which would return E_INVALIDARG as just seen.
  cookie_ = 0;
  ComPtr<IUnknown> object;
  EXPECT_EQ(Create(IID_IUnknown, object.PutVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(ComTest, RegistryTakesOnlyClassFactories) {
  std::atomic<int> destroyed{0};
  auto* not_a_factory = new vgtest::CountedObject(&destroyed);
  // Starts non-zero so that the 0 expected below proves the failed call cleared it.
  DWORD cookie = 7;
  EXPECT_EQ(CoRegisterClassObject(kUnknownClass, not_a_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_NOINTERFACE);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(RefCount(not_a_factory), 1u);  // no reference kept
  not_a_factory->Release();
  EXPECT_EQ(CoRegisterClassObject(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_INVALIDARG);
}

// Uses no fixture, so the allocator is exercised without CoInitialize. Even an empty block must be
// freed, and freeing null does nothing.
TEST(CoTaskMemTest, ZeroBytesStillYieldABlock) {
  void* block = CoTaskMemAlloc(0);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

}  // namespace
