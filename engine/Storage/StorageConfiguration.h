// The storage settings are part of the public QuarnelConfiguration; this name stays for the
// storage's own code.
#pragma once

#include "quarnel/StorageConfiguration.h"
