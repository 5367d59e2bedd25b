// Quarnel: the embedded database engine. The one header an application includes.
#pragma once

#include "quarnel/CustomSerializator.h"
#include "quarnel/DataTypesConvertor.h"
#include "quarnel/DbAscii.h"
#include "quarnel/DbCustomSerializer.h"
#include "quarnel/DbUTF8.h"
#include "quarnel/DbUnicode.h"
#include "quarnel/QuarnelException.h"
#include "quarnel/Bytes.h"
#include "quarnel/BytesProcessing.h"
#include "quarnel/DateTime.h"
#include "quarnel/Decimal.h"
#include "quarnel/Guid.h"
#include "quarnel/TimeSpan.h"
#include "quarnel/ValuesLoading.h"
