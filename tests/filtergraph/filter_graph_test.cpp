// TFilterGraph: activation, the Running Object Table entry, QueryInterface through the component,
// events delivered to OnDSEvent, RenderFile, Stop and ClearGraph.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "filter_graph.h"
#include "test_filters.h"
#include "thread_annotations.h"
#include "utf_text.h"

namespace {

using namespace std::chrono_literals;
using vgtest::MakeFilter;
using vgtest::StreamKind;
using vgtest::TestRenderer;

// Lists the display names of all entries in the Running Object Table at this moment. Entries of
// other programs may be among them, so the tests look for one exact name and do not count. An
// entry whose name can't be read is skipped.
std::vector<std::u16string> RunningNames() {
  ComPtr<IRunningObjectTable> table;
  EXPECT_EQ(GetRunningObjectTable(0, table.Put()), S_OK);
  ComPtr<IEnumMoniker> monikers;
  EXPECT_EQ(table->EnumRunning(monikers.Put()), S_OK);
  std::vector<std::u16string> names;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
    LPOLESTR text = nullptr;
    if (moniker->GetDisplayName(nullptr, nullptr, &text) != S_OK) continue;
    names.emplace_back(text);
    // The name was copied into the vector on the line before, so the COM string can be freed.
    CoTaskMemFree(text);
  }
  return names;
}

// The name under which a graph manager is listed: "!FilterGraph <address> pid <process id in hex>".
std::u16string EntryNameOf(IUnknown* manager) {
  // Enough room: the fixed parts take 18 characters, a 64-bit address about 18 and the process id
  // at most 8, about 45 with the final zero.
  char text[80];
  std::snprintf(text, sizeof text, "!FilterGraph %p pid %x", static_cast<void*>(manager),
                static_cast<unsigned>(GetCurrentProcessId()));
  return vgtext::Utf8ToUtf16(text);
}

// Reads the table afresh on each call, so it can be used to watch an entry come and go.
bool Listed(const std::u16string& name) {
  const std::vector<std::u16string> names = RunningNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Takes the detour through IFilterGraph2 because the component answers IUnknown with itself. The
// manager's own IUnknown is the address used in the entry name, so another interface pointer could
// give the wrong name.
ComPtr<IUnknown> ManagerOf(TFilterGraph& graph) {
  ComPtr<IFilterGraph2> manager;
  EXPECT_EQ(graph.QueryInterface(IID_IFilterGraph2, manager.PutVoid()), S_OK);
  return manager.As<IUnknown>();
}

class FilterGraphTest : public testing::Test {
 protected:
  // COM is set up per thread. SUCCEEDED also accepts S_FALSE, the answer when this thread had
  // already been initialised.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    vgtest::RegisterTestFilters();
  }
  // Runs after the test body has ended, so the graphs and COM pointers local to a test are
  // released while COM is still available.
  void TearDown() override { CoUninitialize(); }
};

TEST_F(FilterGraphTest, InactiveComponentAnswersOnlyForItself) {
  TFilterGraph graph;
  EXPECT_FALSE(graph.Active());
  EXPECT_FALSE(graph.GraphEdit());
  void* object = nullptr;
  EXPECT_EQ(graph.QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUnknown*>(&graph));
  EXPECT_EQ(graph.QueryInterface(IID_IFilterGraph2, &object), E_NOINTERFACE);
  // The pointer still held the component from the earlier call, so null here shows that a refusal
  // clears it.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(graph.QueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
  // The state is judged before the path: an inactive component reports the wrong state, not the
  // missing file.
  EXPECT_EQ(graph.RenderFile(u"/nonexistent"), VFW_E_WRONG_STATE);
  EXPECT_EQ(graph.Stop(), VFW_E_WRONG_STATE);
  EXPECT_EQ(graph.ClearGraph(), VFW_E_WRONG_STATE);
}

TEST_F(FilterGraphTest, ActiveGraphIsListedInTheRunningObjectTableUntilDeactivated) {
  TFilterGraph graph;
  // Set before activation, the flag has nothing to list yet; the entry appears when the manager is
  // created.
  EXPECT_EQ(graph.SetGraphEdit(true), S_OK);
  ASSERT_EQ(graph.SetActive(true), S_OK);
  ComPtr<IUnknown> manager = ManagerOf(graph);
  ASSERT_TRUE(manager);
  const std::u16string entry = EntryNameOf(manager.get());
  EXPECT_TRUE(Listed(entry));

  // The component's own IUnknown first, then the manager's interfaces.
  void* object = nullptr;
  EXPECT_EQ(graph.QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUnknown*>(&graph));
  for (const IID* iid : {&IID_IMediaSeeking, &IID_IMediaControl, &IID_IMediaEventEx}) {
    ComPtr<IUnknown> face;
    EXPECT_EQ(graph.QueryInterface(*iid, face.PutVoid()), S_OK);
    // Each interface must come from the one manager, not from the component or a separate object.
    EXPECT_EQ(face.As<IUnknown>(), manager);
  }

  // Switching the flag while active removes and restores the entry. The name stays the same
  // because the manager, and so its address, does.
  EXPECT_EQ(graph.SetGraphEdit(false), S_OK);
  EXPECT_FALSE(Listed(entry));
  EXPECT_EQ(graph.SetGraphEdit(true), S_OK);
  EXPECT_TRUE(Listed(entry));

  EXPECT_EQ(graph.SetActive(false), S_OK);
  // The test still holds a reference on the manager, so the entry goes because of the deactivation
  // and not because the manager was destroyed.
  EXPECT_FALSE(Listed(entry));
  EXPECT_EQ(graph.QueryInterface(IID_IFilterGraph2, &object), E_NOINTERFACE);
}

TEST_F(FilterGraphTest, DestructionDeactivatesAndReleasesTheManager) {
  std::u16string entry;
  // Declared outside the block, so the renderer outlives the graph and can be asked afterwards
  // which graph it is in.
  ComPtr<IBaseFilter> renderer = MakeFilter<TestRenderer>(nullptr, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  {
    TFilterGraph graph;
    graph.SetGraphEdit(true);
    ASSERT_EQ(graph.SetActive(true), S_OK);
    entry = EntryNameOf(ManagerOf(graph).get());
    // Declared after the component and therefore released before it, which leaves the component to
    // let go of the manager last.
    ComPtr<IFilterGraph2> manager;
    ASSERT_EQ(graph.QueryInterface(IID_IFilterGraph2, manager.PutVoid()), S_OK);
    ASSERT_EQ(manager->AddFilter(renderer.get(), u"renderer"), S_OK);
  }
  EXPECT_FALSE(Listed(entry));
  // The manager is gone: it let go of the renderer, which has left its graph.
  FILTER_INFO info{};
  ASSERT_EQ(renderer->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(FilterGraphTest, ActivationNeedsCom) {
  HRESULT activated = S_OK;
  // SetUp initialised COM for the test's thread alone, so activation on this new thread must fail.
  // The join makes the result ready to read.
  std::thread([&] {
    TFilterGraph graph;
    activated = graph.SetActive(true);
  }).join();
  EXPECT_EQ(activated, CO_E_NOTINITIALIZED);
}

// Events of the graph reach the handler, on the component's own thread, with their parameters.
class EventRecorder {
 public:
  // Called on the component's thread while the test waits on another, so the list is changed under
  // the lock and the waiter is then woken.
  void operator()(TFilterGraph* sender, LONG event, LONG param1, LONG param2) {
    vg::MutexLock lock(mutex_);
    events_.push_back({sender, event, param1, param2, std::this_thread::get_id()});
    arrived_.notify_all();
  }
  struct Event {
    TFilterGraph* sender;
    LONG code, param1, param2;
    std::thread::id thread;
  };
  // Waits up to five seconds for the given number of events. The loop checks the count again after
  // each wake-up, since a wait may end without a new event; after a timeout the count alone
  // decides the result.
  bool WaitFor(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    vg::MutexLock lock(mutex_);
    while (events_.size() < count)
      if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    return events_.size() >= count;
  }
  // Returns a copy made under the lock, so the caller can read it while further events arrive.
  std::vector<Event> Events() {
    vg::MutexLock lock(mutex_);
    return events_;
  }

 private:
  vg::Mutex mutex_;
  // The _any variant, because it waits on vg::MutexLock; std::condition_variable accepts just
  // std::unique_lock<std::mutex>.
  std::condition_variable_any arrived_;
  std::vector<Event> events_ GUARDED_BY(mutex_);
};

TEST_F(FilterGraphTest, GraphEventsReachOnDSEvent) {
  TFilterGraph graph;
  auto recorder = std::make_shared<EventRecorder>();
  // The handler holds its own share of the recorder. The local pointer is destroyed before the
  // graph, so a late event would otherwise reach a dead recorder.
  graph.SetOnDSEvent([recorder](TFilterGraph* s, LONG e, LONG p1, LONG p2) { (*recorder)(s, e, p1, p2); });
  ASSERT_EQ(graph.SetActive(true), S_OK);
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph.QueryInterface(IID_IMediaEventSink, sink.PutVoid()), S_OK);
  EXPECT_EQ(sink->Notify(EC_ERRORABORT, 5, -7), S_OK);
  // Notify does not wait for the handler, which runs on another thread, so the test has to wait
  // before it reads the event.
  ASSERT_TRUE(recorder->WaitFor(1));
  const EventRecorder::Event event = recorder->Events()[0];
  EXPECT_EQ(event.sender, &graph);
  EXPECT_EQ(event.code, EC_ERRORABORT);
  EXPECT_EQ(event.param1, 5);
  EXPECT_EQ(event.param2, -7);
  EXPECT_NE(event.thread, std::this_thread::get_id());
}

TEST_F(FilterGraphTest, TheHandlerMayDestroyTheComponent) {
  // On the heap, because the handler deletes it. After the first Notify the test may not use this
  // pointer again.
  auto* graph = new TFilterGraph();
  std::atomic<int> calls{0};
  graph->SetOnDSEvent([&](TFilterGraph* sender, LONG, LONG, LONG) {
    ++calls;
    delete sender;
  });
  graph->SetGraphEdit(true);
  ASSERT_EQ(graph->SetActive(true), S_OK);
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, sink.PutVoid()), S_OK);
  // The name is worked out while the manager is certain to exist; it serves later to see from
  // outside that the component has gone.
  const std::u16string entry = EntryNameOf(sink.As<IUnknown>().get());
  // Two events are queued on purpose: the first call destroys the component, and the second event
  // must then not reach the handler.
  sink->Notify(EC_ERRORABORT, 0, 0);
  sink->Notify(EC_ERRORABORT, 0, 0);
  // Gives up the test's own hold on the manager, so that nothing here keeps it alive.
  sink.Reset();
  // Polls for up to 200 * 10 ms = 2 s, until the handler has run and the entry has left the table.
  // The further 50 ms leave time for an unwanted second call to show.
  for (int i = 0; i < 200 && (calls == 0 || Listed(entry)); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);  // nothing more after the component is gone
  EXPECT_FALSE(Listed(entry));
}

TEST_F(FilterGraphTest, RenderFileThenClearGraphLeavesAnEmptyGraph) {
  TFilterGraph graph;
  ASSERT_EQ(graph.SetActive(true), S_OK);
  ComPtr<IFilterGraph2> manager;
  ASSERT_EQ(graph.QueryInterface(IID_IFilterGraph2, manager.PutVoid()), S_OK);
  TestRenderer* audio = nullptr;
  ComPtr<IBaseFilter> renderer = MakeFilter<TestRenderer>(&audio, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  ASSERT_EQ(manager->AddFilter(renderer.get(), u"audio"), S_OK);

  const std::string path = vgtest::WriteStreamList("clear_graph.vgstreams", "compressed audio");
  // A success code: some streams of the file were rendered and some were not. Code that compares
  // with S_OK would take this for a failure.
  EXPECT_EQ(graph.RenderFile(vgtext::Utf8ToUtf16(path).c_str()), VFW_S_PARTIAL_RENDER);
  // The failed call must leave the graph built by the first one usable, as the run below shows.
  EXPECT_EQ(graph.RenderFile(u"/no/such/file"), VFW_E_NOT_FOUND_FILE);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph.QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(audio->WaitForRendered(1, 2000));

  // Called while the graph is running, so clearing has to stop it as well as remove the filters.
  EXPECT_EQ(graph.ClearGraph(), S_OK);
  // Starts at a value that is no filter state, so State_Stopped must have been written by the
  // call.
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(manager->EnumFilters(filters.Put()), S_OK);
  ComPtr<IBaseFilter> left;
  // S_FALSE on the first step means that the graph holds no filter, including the renderer that
  // the test added itself.
  EXPECT_EQ(filters->Next(1, left.Put(), nullptr), S_FALSE);
  ComPtr<IPin> input, peer;
  ASSERT_EQ(renderer->FindPin(u"In", input.Put()), S_OK);
  // The test's reference keeps the renderer alive after its removal, which allows the check that
  // its pin was disconnected too.
  EXPECT_EQ(input->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  // The component stays active after clearing, so stopping the empty graph succeeds instead of
  // reporting a wrong state.
  EXPECT_EQ(graph.Stop(), S_OK);
}

}  // namespace
