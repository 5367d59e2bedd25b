// Quarnel: the embedded database engine. The one header an application includes.
#pragma once

#include "Exceptions/QuarnelException.h"
#include "Utils/Bytes.h"
