// Objects with secondary indexes through the public interface only: store people once at a
// fixed address, find them by id or by city, update one index, remove, and read a removed
// object by its address. Usage: quarnel_example_objects [folder]   (default: ./objects-db)
#include <quarnel/Quarnel.h>

#include <cstdint>
#include <iostream>
#include <string>

namespace {

// A person stored as text; index 1 (primary) on the id, index 2 on the city (the id
// appended by default, so two people of one city have two keys).
quarnel::QuarnelObject<std::string> Person(int32_t id, std::string city, std::string name) {
  quarnel::QuarnelIndex byId(1, id);
  byId.PrimaryIndex = true;
  quarnel::QuarnelObject<std::string> person;
  person.Entity = std::move(name);
  person.Indexes = {byId, quarnel::QuarnelIndex(2, std::move(city))};
  return person;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "objects-db";
  try {
    quarnel::QuarnelEngine engine(folder);
    quarnel::Transaction tx = engine.GetTransaction();

    const auto ada = tx.ObjectInsert("people", Person(1, "London", "Ada"));
    tx.ObjectInsert("people", Person(2, "Paris", "Marie"));
    tx.ObjectInsert("people", Person(3, "London", "Alan"));
    tx.Commit();  // index rows reach the table here

    // By the primary key: the index number byte and the id's encoding.
    auto row = tx.Select<quarnel::Bytes, quarnel::Bytes>(
        "people", quarnel::BytesProcessing::ToIndex(1, int32_t{1}));
    std::cout << "id 1: " << row.ObjectGet<std::string>()->Entity << "\n";

    // Everyone in London: a prefix scan over index 2.
    for (auto& r : tx.SelectForwardStartsWith<quarnel::Bytes, quarnel::Bytes>(
             "people", quarnel::BytesProcessing::ToIndex(2, std::string("London")))) {
      std::cout << "in London: " << r.ObjectGet<std::string>()->Entity << "\n";
    }

    // Ada moves: only her city row changes; her fixed address stays.
    const auto moved = tx.ObjectInsert("people", Person(1, "Paris", "Ada"));
    std::cout << "same address: " << (moved.PtrToObject == ada.PtrToObject) << "\n";
    tx.ObjectRemove("people", quarnel::BytesProcessing::ToIndex(1, int32_t{3}));
    tx.Commit();
    std::cout << "index rows: " << tx.Count("people") << "\n";
    std::cout << "new id: " << tx.ObjectGetNewIdentity<int64_t>("people") << "\n";
    tx.Commit();
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
