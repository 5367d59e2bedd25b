// The object layer's reads that rows share with the transaction: a fixed address leads to an
// address block, whose 16 bytes are the reference of the block that holds the data now.
//
// Any thread that may read the table in the given view; may block on disk; raises
// "damaged fixed-address block" for an address block that holds no reference.
#pragma once

#include "quarnel/Bytes.h"
#include "quarnel/DataBlockRef.h"

namespace quarnel {

class OTrie;

// The block the fixed address leads to, in the given view (useCache: the committed view);
// none for the empty address, a null address block or a null data block.
NBytes ReadFixedAddressBlock(OTrie& table, const DataBlockRef& address, bool useCache);

}  // namespace quarnel
