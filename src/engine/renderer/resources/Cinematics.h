#pragma once

// In-game RoQ videos: the table of up to 32 videos of a level, each shown
// through its "_cinematic" image. Opening happens while shaders are parsed;
// frames are decoded and uploaded where the back end binds textures.
//
// Threads: the thread that runs the back end (opening: the main thread).
// Failure: a bad file or a decoding error stops that video with a warning;
// the video then shows the default image. Only an upload of a video in a
// bad state is a drop.

#include <cstdint>

struct Image;
struct TextureBundle;

// The slot index, or -1 when the table is full.
int CIN_OpenVideo(const char* name);
// Decodes up to the frame due at nowMsec and binds the slot's image to the
// unit; answers the bound image's bindless handle (0 without bindless).
uint64_t R_BindVideo(int unit, int handle, int nowMsec);
// Binds a stage bundle's current image to the unit, as every stage's
// bundle is bound: a video's frame due at nowMsec (the back end's clock),
// an animation's image due at nowSeconds, else its one image (white when it
// has none). Answers the bindless handle (0 without bindless).
uint64_t R_BindCinematicImage(int unit, const TextureBundle& bundle, int nowMsec, float nowSeconds);
// Empties the table (renderer shutdown).
void R_FreeVideoPlayers();

// For tests: the slot's state (0 stopped, 1 playing, 2 finished a pass) and
// frames decoded in this pass.
int CIN_VideoState(int handle);
int CIN_FramesDecoded(int handle);
