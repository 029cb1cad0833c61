#pragma once

// The client's share of every engine frame: clocks, the connection's
// upkeep, the cgame's server time, then the screen, the sound and the
// console. Main thread only; drops raised inside end the frame.

void CL_RunFrame(int msec);
