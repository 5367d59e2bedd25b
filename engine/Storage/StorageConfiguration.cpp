/*
 * Keeps the backup setting non-null: construction and a null argument both install a
 * default-constructed Backup in its place.
 */
#include "Storage/StorageConfiguration.h"

#include "Storage/Backup/Backup.h"

namespace quarnel {

StorageConfiguration::StorageConfiguration() : backup_(std::make_shared<quarnel::Backup>()) {}

void StorageConfiguration::Backup(std::shared_ptr<quarnel::Backup> backup) {
  backup_ = backup ? std::move(backup) : std::make_shared<quarnel::Backup>();
}

}  // namespace quarnel
