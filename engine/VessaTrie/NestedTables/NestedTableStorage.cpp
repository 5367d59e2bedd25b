/*
 * Builds the settings of a nested trie: pointer width, root size and InternalTable come from the
 * master, the root position from the caller.
 */
#include "VessaTrie/NestedTables/NestedTableStorage.h"

namespace quarnel {

NestedTableStorage::NestedTableStorage(IStorage& master, int64_t rootStart) : master_(master) {
  const TrieSettings& m = master_.GetTrieSettings();
  settings_.POINTER_LENGTH = m.POINTER_LENGTH;
  settings_.ROOT_SIZE = m.ROOT_SIZE;
  settings_.ROOT_START = rootStart;
  settings_.IsNestedTable = true;
  settings_.InternalTable = m.InternalTable;
}

}  // namespace quarnel
