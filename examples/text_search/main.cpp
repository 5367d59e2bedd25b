// Text search through the public interface only: register documents' words in a transaction,
// indexed at commit or later by the background indexer, and query them with word blocks.
// Usage: quarnel_example_text_search [folder]   (default: ./example-text-db)
#include <quarnel/Quarnel.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <string>

namespace {

quarnel::Bytes Id(const std::string& s) { return quarnel::Bytes(s.begin(), s.end()); }

void Print(const char* what, quarnel::SBlock block) {
  std::cout << what << ":";
  for (const quarnel::Bytes& id : block.GetDocumentIDs())
    std::cout << " " << std::string(id.begin(), id.end());
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "example-text-db";
  try {
    std::promise<void> indexed;  // outlives the engine, whose notifications may still run
    std::atomic<bool> done{false};
    quarnel::QuarnelEngine engine(folder);
    quarnel::Transaction tx = engine.GetTransaction();
    // Contains words are found by any part, full-match words only whole.
    tx.TextInsert("notes", Id("n1"), "Hello world", "greeting");
    tx.TextInsert("notes", Id("n2"), "", "shopping milk bread");
    tx.TextInsert("notes", Id("n3"), "worldwide", "travel");
    tx.Commit();  // indexes the three before the table commits

    quarnel::TextSearchTable q = tx.TextSearch("notes");
    Print("contains \"orld\"", q.BlockAnd("orld"));
    Print("milk or travel", q.BlockOr("", "milk travel"));
    Print("\"world\" but not travel", q.BlockAnd("world").Exclude("", "travel"));

    tx.TextAppend("notes", Id("n2"), "", "eggs");
    tx.TextRemove("notes", Id("n1"), "greeting");
    tx.TextInsert("notes", Id("n4"), "", "eggs", /*deferredIndexing=*/true);
    // The background indexer says when its run is over.
    engine.BackgroundTasksExternalNotifier([&](const std::string& what, const std::any&) {
      if (what == "TextDefferedIndexingHasFinished" && !done.exchange(true)) indexed.set_value();
    });
    tx.Commit();   // n4 is queued for the background indexer
    tx.Dispose();  // its run needs the table this transaction holds
    indexed.get_future().wait_for(std::chrono::seconds(10));

    tx = engine.GetTransaction();
    Print("eggs", tx.TextSearch("notes").BlockAnd("", "eggs"));
    for (const auto& [id, words] : tx.TextGetDocumentsSearchables("notes", {Id("n1")})) {
      std::cout << std::string(id.begin(), id.end()) << " is found by:";
      for (const auto& w : words) std::cout << " " << w;
      std::cout << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
