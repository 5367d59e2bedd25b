// Typed tables through the public interface only: open an engine in a folder, write and read
// typed keys and values in transactions, keep a reference, a data block and the sorted
// write buffer. Usage: quarnel_example_typed_tables [folder]   (default: ./example-db)
#include <quarnel/Quarnel.h>

#include <cstdint>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "example-db";
  try {
    quarnel::QuarnelEngine engine(folder);

    quarnel::Transaction tx = engine.GetTransaction();
    tx.SynchronizeTables({"notes", "counters"});  // the tables this transaction writes
    const quarnel::InsertResult r = tx.Insert("notes", int32_t{1}, std::string("buy milk"));
    tx.Insert("notes", int32_t{2}, std::string("call Ada"));
    tx.InsertRandomKeySorter("counters", std::string("visits"), uint32_t{42});
    tx.Commit();

    auto row = tx.Select<int32_t, std::string>("notes", 1);
    std::cout << "note " << row.Key() << ": " << row.Value() << "\n";
    std::cout << "by reference: " << tx.SelectDirect<int32_t, std::string>("notes", *r.ref).Value()
              << "\n";
    auto last = tx.Max<int32_t, std::string>("notes");
    std::cout << "last note " << last.Key() << ": " << last.Value() << "\n";
    std::cout << "visits: " << tx.Select<std::string, uint32_t>("counters", "visits").Value()
              << "\n";

    // A large payload as a data block; its 16-byte reference lives inside a value.
    const quarnel::DataBlockRef block =
        tx.InsertDataBlock("notes", std::nullopt, quarnel::Bytes(1000, 'x'));
    tx.Insert("notes", int32_t{3}, block.ToBytes());
    tx.Commit();
    std::cout << "block of "
              << tx.Select<int32_t, quarnel::Bytes>("notes", 3).GetDataBlock(0)->size()
              << " bytes\n";

    const quarnel::RemoveResult removed =
        tx.RemoveKey("notes", int32_t{2}, quarnel::RetrieveDeletedValue);
    std::cout << "removed: " << removed.wasRemoved << ", notes left: " << tx.Count("notes") << "\n";
    tx.Rollback();  // changed our mind
    std::cout << "after rollback: " << tx.Count("notes") << " notes\n";
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
