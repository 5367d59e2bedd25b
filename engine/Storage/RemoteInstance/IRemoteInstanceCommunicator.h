// The transport is supplied by the application, so its interface is public; this name
// stays for the storage's own code.
#pragma once

#include "quarnel/IRemoteInstanceCommunicator.h"
