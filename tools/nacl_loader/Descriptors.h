#pragma once

#include "LoaderArgs.h"

#include <string>
#include <vector>

namespace NaClLoader {

// Makes each mapping's source descriptor appear under its target number
// (without close-on-exec), all at once, so that one mapping's target may be
// another's source. Returns an empty string on success, else what failed.
std::string ApplyDescriptorMappings(const std::vector<DescriptorMapping>& mappings);

// Puts /dev/null on descriptors 0 and 1 when they are closed, and on 2
// unless the loader keeps its log there (`keepLog`): the module must never
// write into whatever the engine's own standard error is, and none of its
// own descriptors may take a standard number, where the sandbox treats it
// as a standard stream. Returns an empty string on success.
std::string GiveStandardStreams(bool keepLog);

// Closes every descriptor but 0, 1, 2 and the mapping targets.
void CloseOtherDescriptors(const std::vector<DescriptorMapping>& mappings);

}  // namespace NaClLoader
