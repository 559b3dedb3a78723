#pragma once

// The two snapshot shapes every codec benchmark measures: one huge payload
// (copying) and very many small objects (bookkeeping).

#include <algorithm>
#include <vector>

#include "ClipboardSnapshotHelperResponse.h"

namespace vesk::bench {

// One item holding one 256 MiB representation.
ClipboardSnapshotHelperResponse oneRepresentationOf256MiB();

// 10,000 items of 10 representations of 16 bytes. The ten type names repeat
// in every item, as they do on a real clipboard; the data differ everywhere,
// so that no writer can store equal values once and measure less.
ClipboardSnapshotHelperResponse tenThousandItemsOfTenSmallRepresentations();

// The fastest repetition: on a shared machine the others mostly measure the neighbours.
inline double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace vesk::bench
