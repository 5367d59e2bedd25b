#include "Engine/QuarnelConfiguration.h"

#include "Storage/Backup/Backup.h"

namespace quarnel {

QuarnelConfiguration::QuarnelConfiguration() : _backup(std::make_shared<quarnel::Backup>()) {}

void QuarnelConfiguration::Backup(std::shared_ptr<quarnel::Backup> backup) {
  _backup = backup ? std::move(backup) : std::make_shared<quarnel::Backup>();
}

}  // namespace quarnel
