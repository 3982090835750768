// The observer that the test plug-in modules report to; shared by the modules and the test.
#include <atomic>

#include "test_plugin.h"

namespace {
std::atomic<TestPluginObserver*> g_observer{nullptr};
}

void TestPluginLog_SetObserver(TestPluginObserver* observer) { g_observer.store(observer); }

void TestPluginLog_Report(const char* event) {
  if (TestPluginObserver* observer = g_observer.load()) observer(event);
}
