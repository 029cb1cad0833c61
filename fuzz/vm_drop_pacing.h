#pragma once

// Drops no longer need pacing: every fuzz target runs with a spaced drop
// clock (support/FuzzSetup.cpp). Kept so that targets written before that
// still build; new targets include nothing for it.

inline void PaceDrops() {}
