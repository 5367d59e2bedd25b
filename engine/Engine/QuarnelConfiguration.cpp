/*
 * Disposes the backup the configuration holds, if it has one.
 */
#include "quarnel/QuarnelConfiguration.h"

#include "Storage/Backup/Backup.h"

namespace quarnel {

void QuarnelConfiguration::Dispose() {
  if (Backup()) Backup()->Dispose();
}

}  // namespace quarnel
