#pragma once

#include "LoaderArgs.h"

#include <string>
#include <vector>

namespace NaClLoader {

// Makes each mapping's source descriptor appear under its target number
// (without close-on-exec), all at once, so that one mapping's target may be
// another's source. Returns an empty string on success, else what failed.
std::string ApplyDescriptorMappings(const std::vector<DescriptorMapping>& mappings);

// Closes every descriptor but 0, 1, 2 and the mapping targets.
void CloseOtherDescriptors(const std::vector<DescriptorMapping>& mappings);

}  // namespace NaClLoader
