#include "filter_registry.h"

#include <algorithm>
#include <mutex>

namespace dshow {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<SourceEntry> sources;
  std::vector<DecoderEntry> decoders;
};

// Built on first use, so registrations from other units' static objects find it whatever the order
// in which the library's units are initialised.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

template <class Entry>
void InsertByMerit(std::vector<Entry>& entries, Entry entry) {
  auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.merit < entry.merit; });
  entries.insert(at, std::move(entry));
}

}  // namespace

void RegisterSource(SourceEntry entry) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  InsertByMerit(registry.sources, std::move(entry));
}

void RegisterDecoder(DecoderEntry entry) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  InsertByMerit(registry.decoders, std::move(entry));
}

std::vector<SourceEntry> Sources() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.sources;
}

std::vector<DecoderEntry> DecodersFor(const AM_MEDIA_TYPE& type) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<DecoderEntry> matching;
  for (const DecoderEntry& entry : registry.decoders)
    if (entry.accepts(type)) matching.push_back(entry);
  return matching;
}

}  // namespace dshow
