/*
 * Keeps two process-wide lists, sources and decoders, each put in merit order as entries arrive,
 * so that readers need no sorting. One mutex guards both. Readers get copies, so they can call an
 * entry's `create` after the lock is gone.
 */
#include "filter_registry.h"
#include "thread_annotations.h"

#include <algorithm>

namespace dshow {
namespace {

struct Registry {
  vg::Mutex mutex;
  std::vector<SourceEntry> sources GUARDED_BY(mutex);
  std::vector<DecoderEntry> decoders GUARDED_BY(mutex);
};

// Built on first use, so registrations from other units' static objects find it whatever the order
// in which the library's units are initialised.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Inserts before the first entry of strictly lower merit, so equal merits stay in order of
// registration: with merits 8, 5, 2 in the list, a new 5 goes between the old 5 and the 2.
template <class Entry>
void InsertByMerit(std::vector<Entry>& entries, Entry entry) {
  auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.merit < entry.merit; });
  entries.insert(at, std::move(entry));
}

}  // namespace

void RegisterSource(SourceEntry entry) {
  Registry& registry = TheRegistry();
  vg::MutexLock lock(registry.mutex);
  InsertByMerit(registry.sources, std::move(entry));
}

void RegisterDecoder(DecoderEntry entry) {
  Registry& registry = TheRegistry();
  vg::MutexLock lock(registry.mutex);
  InsertByMerit(registry.decoders, std::move(entry));
}

std::vector<SourceEntry> Sources() {
  Registry& registry = TheRegistry();
  vg::MutexLock lock(registry.mutex);
  return registry.sources;
}

std::vector<DecoderEntry> DecodersFor(const AM_MEDIA_TYPE& type) {
  Registry& registry = TheRegistry();
  vg::MutexLock lock(registry.mutex);
  std::vector<DecoderEntry> matching;
  for (const DecoderEntry& entry : registry.decoders)
    if (entry.accepts(type)) matching.push_back(entry);
  return matching;
}

}  // namespace dshow
