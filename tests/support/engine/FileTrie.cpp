/*
 * Builds a table trie over real file storage: OwnedFSR makes the FSR on its own settings and
 * configuration, and OpenFileTrie hands that storage to the trie and names the table "file".
 */
#include "support/engine/FileTrie.h"

namespace quarnel::test {

OwnedFSR::OwnedFSR(const std::string& path, std::shared_ptr<IFileSystem> fs,
                   FSRThresholds thresholds)
    : fsr_(std::make_unique<FSR>(path, settings_, config_, std::move(fs), thresholds)) {}

std::shared_ptr<OTrie> OpenFileTrie(const std::string& path, std::shared_ptr<IFileSystem> fs,
                                    FSRThresholds thresholds) {
  auto trie = std::make_shared<OTrie>(std::make_unique<OwnedFSR>(path, std::move(fs), thresholds));
  trie->TableName("file");
  return trie;
}

}  // namespace quarnel::test
