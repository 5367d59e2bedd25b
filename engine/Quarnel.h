// Quarnel: the embedded database engine. The one header an application includes.
#pragma once

#include "DataTypes/CustomSerializator.h"
#include "DataTypes/DataTypesConvertor.h"
#include "DataTypes/DbAscii.h"
#include "DataTypes/DbCustomSerializer.h"
#include "DataTypes/DbUTF8.h"
#include "DataTypes/DbUnicode.h"
#include "Exceptions/QuarnelException.h"
#include "Utils/Bytes.h"
#include "Utils/BytesProcessing.h"
#include "Utils/DateTime.h"
#include "Utils/Decimal.h"
#include "Utils/Guid.h"
#include "Utils/TimeSpan.h"
