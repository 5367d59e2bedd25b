// Tables nested in the values of other tables, through the public interface only: a user's
// playlists kept in a nested table of the user's row, each playlist's tracks one level deeper,
// ordered scans, a tag set and a dictionary stored row by row, and a row opening the table its
// value holds. Usage: quarnel_example_nested_tables [folder]   (default: ./example-nested-db)
#include <quarnel/Quarnel.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "example-nested-db";
  try {
    quarnel::QuarnelEngine engine(folder);
    quarnel::Transaction tx = engine.GetTransaction();
    tx.SynchronizeTables({"users"});

    // Slot 0 of user 7's value holds the user's playlists; each playlist's tracks lie in slot 0
    // of its own row.
    quarnel::NestedTableHandle playlists = tx.InsertTable("users", int32_t{7}, 0);
    quarnel::NestedTableHandle road = playlists.GetTable(std::string("road trip"), 0);
    road.Insert(int32_t{1}, std::string("Highway Star"));
    road.Insert(int32_t{2}, std::string("Born to Run"));
    road.Insert(int32_t{3}, std::string("Roadrunner"));
    playlists.GetTable(std::string("focus"), 0).Insert(int32_t{1}, std::string("Weightless"));
    // Slot 1 of the same value holds the user's tags, one row per tag.
    tx.InsertHashSet("users", int32_t{7}, std::set<std::string>{"rock", "calm"}, 1, false);
    tx.Commit();

    for (auto& track : road.SelectBackwardFromTo<int32_t, std::string>(3, true, 2, true)) {
      std::cout << "track " << track.Key() << ": " << track.Value() << "\n";
    }
    for (auto& list : playlists.SelectForward<std::string, quarnel::Bytes>()) {
      // A row of a writable nested table opens the tables its value holds, writable too.
      std::cout << "playlist " << list.Key() << ": " << list.GetTable(0).Count() << " tracks\n";
    }

    // A row of the user table opens its nested tables read-only.
    auto user = tx.Select<int32_t, quarnel::Bytes>("users", 7);
    std::cout << "tags: " << user.GetTable(1).SelectHashSet<std::set<std::string>>().size()
              << ", playlists writable through the row: " << user.GetTable(0).IsWritable() << "\n";

    // A dictionary kept row by row, replaced whole.
    road.InsertDictionary(std::map<int32_t, std::string>{{1, "Radar Love"}}, true);
    std::cout << "after replacing: " << road.Count() << " track, first "
              << road.Min<int32_t, std::string>().Value() << "\n";
    tx.Rollback();
    std::cout << "after rollback: " << road.Count() << " tracks\n";
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
