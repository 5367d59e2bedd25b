// The configuration is public; this name stays for the engine's own code.
#pragma once

#include "quarnel/QuarnelConfiguration.h"
