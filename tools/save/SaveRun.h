#pragma once

// One clipboard-snapshot-save run once FILE's place is known: the helper run
// in a private directory, its status mapped to ours, and the snapshot placed.

#include <string>

#include "Destination.h"
#include "SaveOptions.h"

namespace vesk::save {

// Runs the helper at `helperPath` and places its snapshot or failure code at
// `destination`, or on standard output when that is null, printing one line
// for anything but a complete snapshot; returns the exit status. The private directory is gone
// on every return. Interrupted, it returns with `interruption` set to the
// signal, which the caller then ends by.
int runSave(const SaveOptions& options, const std::string& helperPath, const Destination* destination,
            int& interruption);

}  // namespace vesk::save
