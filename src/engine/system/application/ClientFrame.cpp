/*
 * Advances the client by one frame. CL_RunFrame moves realtime forward first, because the timeout,
 * the packet spacing and the server time are all measured against it. It then builds the user
 * command, sends packets, works out the server time and finally draws and plays sound. Server time
 * is realtime plus serverTimeDelta, an offset that new snapshots keep correcting.
 */
#include "system/application/ClientFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "client/client.h"
#include "system/application/CommonState.h"
#include "system/application/FrameTiming.h"
#include "audio/audio.h"

namespace {

float Timescale() {
    return Cvar_GetFloat("timescale", 1.0f);
}

void CheckTimeout() {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();
    if (cls.state < CA_CONNECTED) {
        cl.timeoutcount = 0;
        return;
    }
    // 64 bits: any cl_timeout a user sets must not overflow.
    int64_t silence = int64_t{cls.realtime} - CL_Connection().lastPacketTime;
    if (silence > int64_t{Cvar_GetInteger("cl_timeout")} * 1000) {
        // Six frames in a row must find the connection silent, so one long stall of this process
        // does not end it. With cl_timeout at 200, each of them must see more than 200000 ms
        // without a packet.
        if (++cl.timeoutcount > 5) {
            Cvar::SetValue("com_errorMessage", "Server connection timed out.");
            Sys::Drop("Server connection timed out.");
        }
    } else {
        cl.timeoutcount = 0;
    }
}

bool ServerIsLocal() {
    const netAddress_t& adr = CL_Connection().serverAddress;
    return adr.type == ADDR_LOOPBACK || NET_IsLANAddress(adr);
}

void SendCommandPacket() {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    if (clc.demoplaying) {
        return;
    }
    bool downloading = !clc.downloadName.empty();
    int sinceLast = cls.realtime - clc.lastPacketSentTime;
    // A download holds packets to one per 50 ms in every state, in play
    // too, whatever the server's address.
    if (downloading && sinceLast < 50) {
        return;
    }
    // Outside play one packet a second is enough. During a download the 50 ms check above is the
    // only limit.
    if (cls.state != CA_PRIMED && cls.state != CA_ACTIVE) {
        if (!downloading && sinceLast < 1000) {
            return;
        }
        CL_WriteCommandPacket();
        return;
    }
    // A loopback or LAN server gets a packet every frame, unless a download holds it back.
    if (!ServerIsLocal()) {
        int maxPackets = Cvar_GetInteger("cl_maxpackets");
        // The variable itself is corrected, so it shows the limit in force. The smallest gap is
        // then 1000 / 125 = 8 ms and the largest 1000 / 15 = 66 ms.
        if (maxPackets < 15) {
            Cvar_Set("cl_maxpackets", "15");
            maxPackets = 15;
        } else if (maxPackets > 125) {
            Cvar_Set("cl_maxpackets", "125");
            maxPackets = 125;
        }
        if (sinceLast < 1000 / maxPackets) {
            if (Cvar_GetInteger("cl_showSend")) {
                Log::Notice(". ");
            }
            return;
        }
    }
    CL_WriteCommandPacket();
}

void FirstSnapshot() {
    ClientActive& cl = CL_Active();
    if (!(cl.snap.snapFlags & SNAPFLAG_NOT_ACTIVE)) {
        CL_MumbleLinkFrame();
    }
}

// Corrects the clock offset by how far the new snapshot disagrees with it: more than 500 ms is
// taken over at once, more than 100 ms is halved, and less is closed in steps of 1 or 2 ms. With
// an offset of 1000 and a snapshot implying 1200, the result is (1000 + 1200) >> 1 = 1100.
void AdjustTimeDelta() {
    ClientActive& cl = CL_Active();
    ClientStatic& cls = CL_Static();
    bool showDelta = Cvar_GetInteger("cl_showTimeDelta") != 0;
    int newDelta = cl.snap.serverTime - cls.realtime;
    int deltaDelta = std::abs(newDelta - cl.serverTimeDelta);
    if (deltaDelta > 500) {
        cl.serverTimeDelta = newDelta;
        // The old time must move as well, or the check in SetCGameTime against going backwards
        // would hold the clock at its former value.
        cl.oldServerTime = cl.snap.serverTime;
        cl.serverTime = cl.snap.serverTime;
        if (showDelta) {
            Log::Notice("<RESET> ");
        }
    } else if (deltaDelta > 100) {
        if (showDelta) {
            Log::Notice("<FAST> ");
        }
        cl.serverTimeDelta = (cl.serverTimeDelta + newDelta) >> 1;
    } else {
        float timescale = Timescale();
        if (timescale == 0.0f || timescale == 1.0f) {
            // The offset creeps up 1 ms per snapshot until a frame comes too close to the newest
            // snapshot, then drops 2 ms. This keeps the clock near the snapshots without running
            // far past them.
            if (cl.extrapolatedSnapshot) {
                cl.extrapolatedSnapshot = false;
                cl.serverTimeDelta -= 2;
            } else {
                cl.serverTimeDelta++;
            }
        }
    }
    if (showDelta) {
        Log::Notice("%i ", cl.serverTimeDelta);
    }
}

void SetCGameTime() {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();
    ClientConnection& clc = CL_Connection();

    if (cls.state == CA_PRIMED) {
        if (clc.demoplaying) {
            // The first primed frame of a demo only sets the flag; reading starts with the next
            // one.
            if (!clc.firstDemoFrameSkipped) {
                clc.firstDemoFrameSkipped = true;
                return;
            }
            CL_ReadDemoMessage();
        }
        if (cl.newSnapshots) {
            cl.newSnapshots = false;
            FirstSnapshot();
        }
        if (cls.state != CA_ACTIVE) {
            return;
        }
    }
    if (cls.state != CA_ACTIVE) {
        return;
    }

    if (!cl.snap.valid) {
        Sys::Drop("CL_SetCGameTime: !cl.snap.valid");
    }
    if (cl.snap.serverTime < cl.oldFrameServerTime) {
        // Only a loopback server may step its time back; from any other address this ends the
        // connection.
        if (clc.serverAddress.type != ADDR_LOOPBACK) {
            Sys::Drop("cl.snap.serverTime < cl.oldFrameServerTime");
        }
        FirstSnapshot();
    }
    cl.oldFrameServerTime = cl.snap.serverTime;

    int nudge = std::clamp(Cvar_GetInteger("cl_timeNudge"), -30, 30);
    cl.serverTime = cls.realtime + cl.serverTimeDelta - nudge;
    // A raised nudge or a lowered offset could turn time back, so it stands still until the sum
    // catches up.
    if (cl.serverTime < cl.oldServerTime) {
        cl.serverTime = cl.oldServerTime;
    }
    cl.oldServerTime = cl.serverTime;
    // The nudge is left out on purpose of this test: it asks whether the estimated clock itself is
    // within 5 ms of the newest snapshot or past it.
    if (cls.realtime + cl.serverTimeDelta >= cl.snap.serverTime - 5) {
        cl.extrapolatedSnapshot = true;
    }

    if (cl.newSnapshots && !clc.demoplaying) {
        cl.newSnapshots = false;
        AdjustTimeDelta();
    }

    if (!clc.demoplaying) {
        return;
    }
    // A timedemo advances 50 ms per frame whatever real time has passed. With a base of 10000, the
    // third frame gets 10150.
    if (Com::TimedemoEnabled()) {
        if (clc.timeDemoFrames == 0) {
            clc.timeDemoStart = Sys::Milliseconds();
        }
        clc.timeDemoFrames++;
        cl.serverTime = clc.timeDemoBaseTime + clc.timeDemoFrames * 50;
    }
    while (cl.serverTime >= cl.snap.serverTime) {
        CL_ReadDemoMessage();
        // Without this exit the loop could go on for ever once the demo has no more snapshots to
        // move the time ahead.
        if (cls.state != CA_ACTIVE) {
            Cvar_Set("timescale", "1");
            break;
        }
    }
}

}  // namespace

void CL_RunFrame(int msec) {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();

    int aviFrameRate = Cvar_GetInteger("cl_aviFrameRate");
    // While capturing, game time follows the video rate, not the real clock: 25 frames per second
    // at timescale 1 give 40 ms, and 30 give 33.3, rounded up to 34. A rate of 0 is excluded
    // because it is the divisor.
    if (cls.aviCapturing && aviFrameRate != 0 && msec != 0 && cls.state == CA_ACTIVE) {
        CL_TakeVideoFrame();
        float frameMsec = std::ceil(1000.0f / static_cast<float>(aviFrameRate) * Timescale());
        msec = std::max(1, Com::TruncateToInt(frameMsec));
    }

    cls.frametime = msec;
    cls.realFrametime = msec;
    cls.realtime += msec;

    if (cls.state < CA_CHALLENGING) {
        cl.timeoutcount = 0;
    } else {
        // A change made while disconnected keeps its flag until the connection reaches
        // CA_CHALLENGING, and is sent then.
        if (Cvar::changedFlags & Cvar::USER_INFO) {
            Cvar::changedFlags &= ~Cvar::USER_INFO;
            CL_QueueReliableCommand(
                va("userinfo %s", Cmd_QuoteString(Cvar::GetInfoString(Cvar::USER_INFO, false))));
        }
        CheckTimeout();
        if (cls.state == CA_DOWNLOADING && cls.httpDownloadRequested) {
            CL_HttpDownloadFrame();
        }
    }

    if (cls.state == CA_PRIMED || cls.state == CA_ACTIVE) {
        int frameTime = Com::Frame().frameTime;
        // A hitch of 350 ms counts as only 200 ms of command time.
        cl.commandMsec = std::min(frameTime - cl.lastCommandFrameTime, 200);
        cl.lastCommandFrameTime = frameTime;
        cl.cmdNumber++;
        // The mask wraps the growing number into the ring, so the newest command overwrites the
        // oldest.
        CL_BuildUserCommand(cl.cmds[cl.cmdNumber & CMD_MASK]);
    }

    // Follows the command's creation, so a packet sent now can carry it.
    SendCommandPacket();
    CL_SendConnectionRequest();
    SetCGameTime();

    SCR_DrawScreenField();
    Audio::Update();
    if (Cvar_GetInteger("cl_useMumble") != 0) {
        CL_MumbleLinkUpdate();
    }
    Con_RunFrame();
    cls.framecount++;
}
