/*
 * Records the server's messages to a demo file and plays such files back through the normal
 * message parser. A file is a run of records, each with a sequence number, a length and that many
 * bytes, closed by a record header of two -1 values. Recording first writes a gamestate built from
 * the live connection, then holds back server messages until a full snapshot arrives. Playback
 * reads one record per call and leaves through an exception when the file ends. Both directions
 * share one DemoRecording object, and the console commands check their conditions before handing
 * over to the CL_ functions.
 */
#include "client/ClientLocal.h"
#include "client/Periphery.h"
#include "client/console/Console.h"

#include <cstring>

namespace {

Cvar::Cvar<bool> demoIsRecording("demo.status.isrecording",
                                 "(Read-only) Whether there is a demo currently being recorded", Cvar::READ_ONLY,
                                 false);
Cvar::Cvar<std::string> demoFileName("demo.status.filename", "(Read-only) Name of the demo currently being recorded",
                                     Cvar::READ_ONLY, "");

// Tags of the gamestate message built below. CL_ParseServerMessage reads the same message back on
// playback, so the values have to agree with the parser.
constexpr int SVC_GAMESTATE = 2;
constexpr int SVC_CONFIGSTRING = 3;
constexpr int SVC_BASELINE = 4;
constexpr int SVC_EOF = 8;
constexpr int MAX_BIG_STRING_CHARS = 8191;

// Recording and playback keep separate handles here, while the title is shared by both.
struct DemoRecording {
    // Zero stands for no file; CL_StopDemoRecording puts it back when it closes the handle.
    fileHandle_t handle = 0;
    bool recording = false;
    // Demo name cut to 63 characters, set when a recording starts or a demo is opened. demo_video
    // derives its numbered file names from it.
    std::string title;
    // The demo being played, and the record the parser reads from.
    fileHandle_t playback = 0;
    // Backs the message that CL_ReadDemoMessage parses, so it must not be resized or cleared while
    // that parse runs.
    std::vector<uint8_t> record;
};

// The object is built on the first call, so its use doesn't depend on the order in which global
// objects are constructed.
DemoRecording& Demo() {
    static DemoRecording demo;
    return demo;
}

// Stores the lowest byte first by shifting, whatever the byte order of the machine: 258 becomes 02
// 01 00 00, and -1 becomes four ff bytes.
void PutInt32(uint8_t* p, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    p[2] = (v >> 16) & 0xff;
    p[3] = (v >> 24) & 0xff;
}

// Reverses PutInt32. The top byte is made unsigned before the shift, because a value of 0x80 or
// more moved up by 24 bits doesn't fit a signed int.
int32_t GetInt32(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Slashes, backslashes and colons are not in the set, so filtered text can't contain a folder
// separator, and a "host:80" comes out as "host80".
bool PathCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+' ||
           c == '_' || c == '.' || c == '~';
}

// The length in the header counts the payload alone: 3 bytes of data take 11 bytes in the file. An
// empty payload is just the 8-byte header, which the reader accepts as a message.
void WriteRecord(fileHandle_t handle, int sequence, const uint8_t* data, int length) {
    uint8_t header[8];
    PutInt32(header, sequence);
    PutInt32(header + 4, length);
    FS_Write(header, sizeof(header), handle);
    if (length > 0) {
        FS_Write(data, length, handle);
    }
}

bool InLevel() {
    return CL_Static().state == CA_ACTIVE;
}

class DemoRecordCmd : public Cmd::StaticCmd {
public:
    DemoRecordCmd() : StaticCmd("demo_record", Cmd::SYSTEM, "Begins recording a demo from the current position") {}
    void Run(const Cmd::Args& args) const override {
        // Argc counts the command itself, so 2 means one argument, the demo name.
        if (args.Argc() > 2) {
            ShowUsage(args, "[demoname]");
            return;
        }
        DemoRecording& demo = Demo();
        if (demo.recording) {
            Log::Warn("Already recording.");
            return;
        }
        // The gamestate is copied from the current connection, so its configstrings and baselines
        // must already be there.
        if (!InLevel()) {
            Log::Warn("You must be in a level to record.");
            return;
        }
        // This is advice only; the recording goes ahead either way.
        if (CL_Connection().serverAddress.type == ADDR_LOOPBACK && Cvar_GetInteger("g_synchronousClients", 1) == 0) {
            Log::Warn("You should set '%s' for smoother demo recording", "g_synchronousClients 1");
        }
        // An empty name makes CL_StartDemoRecording pick an automatic one.
        CL_RecordConnection(args.Argc() == 2 ? args.Argv(1) : "");
    }
};
DemoRecordCmd demoRecordRegistration;

class DemoRecordStopCmd : public Cmd::StaticCmd {
public:
    DemoRecordStopCmd() : StaticCmd("demo_record_stop", Cmd::SYSTEM, "Stops recording a demo") {}
    void Run(const Cmd::Args&) const override {
        if (!Demo().recording) {
            Log::Notice("Not recording a demo.");
            return;
        }
        CL_StopDemoRecording();
    }
};
DemoRecordStopCmd demoRecordStopRegistration;

class DemoVideoCmd : public Cmd::StaticCmd {
public:
    DemoVideoCmd() : StaticCmd("demo_video", Cmd::SYSTEM, "Begins recording a video from the current demo") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() > 2) {
            ShowUsage(args, "[filename]");
            return;
        }
        if (!CL_Connection().demoplaying) {
            Log::Notice("The demo_video command can only be used when playing back demos");
            return;
        }
        std::string file;
        if (args.Argc() == 2) {
            // A name given by the user is used without looking for an existing file; the numbering
            // below applies to the automatic name.
            file = fmt::sprintf("videos/%s.avi", args.Argv(1));
        } else {
            // Takes the first free number, so gaps are filled: with -0000 and -0002 present, the
            // result ends in -0001.
            for (int i = 0; i <= 9999; i++) {
                std::string candidate = fmt::sprintf("videos/%s-%04d.avi", Demo().title, i);
                if (!FS::HomePath::FileExists(candidate)) {
                    file = candidate;
                    break;
                }
            }
            // Still empty means that all 10000 numbers are taken.
            if (file.empty()) {
                Log::Warn("no free file names to create video");
                return;
            }
        }
        Log::Notice("Writing demo video to %s", file);
        CL_OpenVideoCapture(file.c_str());
    }
};
DemoVideoCmd demoVideoRegistration;

class DemoStopVideoCmd : public Cmd::StaticCmd {
public:
    DemoStopVideoCmd() : StaticCmd("demo_video_stop", Cmd::SYSTEM, "Stops recording a video") {}
    void Run(const Cmd::Args&) const override { CL_FinishVideoCapture(); }
};
DemoStopVideoCmd demoStopVideoRegistration;

class DemoPlayCmd : public Cmd::StaticCmd {
public:
    DemoPlayCmd() : StaticCmd("demo_play", Cmd::SYSTEM, "Starts playing a demo file") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            ShowUsage(args, "<demoname>", "starts playing a demo file");
            return;
        }
        CL_PlayDemo(args.Argv(1));
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        // Position 0 is the command, so file names are offered for the first argument alone.
        if (argNum != 1) {
            return {};
        }
        return FS::HomePath::CompleteFilename(prefix, "demos", ".dm_86", false, false);
    }
};
DemoPlayCmd demoPlayRegistration;

}  // namespace

// Joins local time, server address and bare map name into a file name without an extension, then
// filters the whole result character by character.
std::string CL_AutomaticDemoName(time_t now, const std::string& serverAddressText, const std::string& mapPath) {
    tm local{};
    localtime_r(&now, &local);
    std::string map = mapPath;
    // The folder goes first, so that a dot in a folder name isn't taken for the start of an
    // extension: "maps.old/station" gives "station", and "maps/station.v2.bsp" gives "station.v2".
    size_t slash = map.rfind('/');
    if (slash != std::string::npos) {
        map = map.substr(slash + 1);
    }
    size_t dot = map.rfind('.');
    if (dot != std::string::npos) {
        map = map.substr(0, dot);
    }
    // tm counts years from 1900 and months from 0, hence the additions. Fixed-width, zero-padded
    // fields make the names sort by time.
    std::string name = fmt::sprintf("%04i-%02i-%02i_%02i%02i%02i_%s_%s", local.tm_year + 1900, local.tm_mon + 1,
                                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, serverAddressText, map);
    // Outside text (the map name comes from the server) may not steer the
    // file into another folder or out of the file system's rules.
    std::string clean;
    // A dot is compared with the last character kept, not the last one read. In "a./.b" the slash
    // is dropped first, and the second dot then follows a dot and goes too, giving "a.b" rather
    // than "a..b".
    for (char c : name) {
        if (PathCharacter(c) && !(c == '.' && !clean.empty() && clean.back() == '.')) {
            clean += c;
        }
    }
    // CL_StartDemoRecording appends an extension that begins with a dot, so a dot left at the end
    // would form ".." in the path.
    while (!clean.empty() && clean.back() == '.') {
        clean.pop_back();
    }
    return clean;
}

// Writes the message a client would get on entering the level, into a buffer of the largest size
// that is cut down at the end. A null configstrings or baselines pointer leaves out that section,
// and the message stays well formed.
std::vector<uint8_t> CL_BuildDemoGamestate(const DemoGamestate& gamestate) {
    std::vector<uint8_t> buffer(MAX_DEMO_MESSAGE);
    msg_t msg;
    InitNetMessage(&msg, buffer.data(), MAX_DEMO_MESSAGE);
    MSG_WriteInt32(&msg, gamestate.commandSequence);
    MSG_WriteUInt8(&msg, SVC_GAMESTATE);
    MSG_WriteInt32(&msg, gamestate.lastServerCommand);
    for (int i = 0; gamestate.configstrings && i < MAX_DEMO_CONFIGSTRINGS; i++) {
        const std::string& text = gamestate.configstrings[i];
        // Each string carries its index, so unused slots can be skipped without shifting the ones
        // that follow.
        if (text.empty()) {
            continue;
        }
        MSG_WriteUInt8(&msg, SVC_CONFIGSTRING);
        MSG_WriteInt16(&msg, i);
        // One short of the big-string limit: a reader that stops at the
        // limit would leave the terminator behind and lose its place.
        MSG_WriteBigString(&msg, text.substr(0, MAX_BIG_STRING_CHARS - 1).c_str());
    }
    // Baselines are coded as differences from this zeroed entity, so each can be decoded without
    // any earlier state.
    entityState_t null{};
    for (int i = 0; gamestate.baselines && i < MAX_GENTITIES; i++) {
        const entityState_t& baseline = gamestate.baselines[i];
        // Number 0 marks an unfilled slot, which means that no baseline is written for entity 0
        // either.
        if (baseline.number == 0) {
            continue;
        }
        MSG_WriteUInt8(&msg, SVC_BASELINE);
        MSG_WriteDeltaEntity(&msg, &null, &baseline, true);
    }
    // The first end tag closes the list of configstrings and baselines, the client number follows
    // it, and the second tag ends the message.
    MSG_WriteUInt8(&msg, SVC_EOF);
    MSG_WriteInt32(&msg, gamestate.clientNum);
    MSG_WriteUInt8(&msg, SVC_EOF);
    buffer.resize(static_cast<size_t>(msg.size));
    return buffer;
}

// Returns false with nothing changed when a recording is already running or the file can't be
// opened. The state is set once the handle is known to be good.
bool CL_StartDemoRecording(const std::string& requested, const DemoGamestate& gamestate) {
    DemoRecording& demo = Demo();
    if (demo.recording) {
        Log::Warn("Already recording.");
        return false;
    }
    std::string name =
        requested.empty() ? CL_AutomaticDemoName(time(nullptr), gamestate.serverAddressText, gamestate.mapPath)
                          : requested;
    // The protocol number in the extension is what CL_OpenDemoForPlayback uses to find the file
    // again from its bare name.
    std::string path = fmt::sprintf("demos/%s.dm_%d", name, DEMO_PROTOCOL);
    fileHandle_t handle = FS_OpenWriteHandle(path.c_str(), false);
    if (!handle) {
        Log::Warn("couldn't open %s.", path);
        return false;
    }
    Log::Notice("recording to %s.", path);
    demo.handle = handle;
    demo.recording = true;
    demo.title = name.substr(0, 63);
    CL_Connection().demorecording = true;
    // Both cvars are declared read-only, so the new values are forced in.
    Cvar::SetValueForce("demo.status.isrecording", "1");
    Cvar::SetValueForce("demo.status.filename", name);
    // From here CL_AppendDemoMessage discards messages until a full snapshot arrives. A snapshot
    // coded against an earlier one that isn't in the file couldn't be rebuilt on playback.
    CL_Connection().demowaiting = true;
    std::vector<uint8_t> first = CL_BuildDemoGamestate(gamestate);
    // Written directly, since the waiting flag would make CL_AppendDemoMessage discard it. The
    // number is one below the last message received: at 500 the gamestate is stored as 499, ahead
    // of whatever is recorded next.
    WriteRecord(handle, gamestate.lastMessageNum - 1, first.data(), static_cast<int>(first.size()));
    return true;
}

// Gathers the live connection's state for CL_StartDemoRecording. The two pointers borrow the
// client's own arrays, which is enough because the gamestate is written out before this returns.
// The arrays must hold MAX_DEMO_CONFIGSTRINGS and MAX_GENTITIES entries, the bounds of the loops
// that read them.
bool CL_RecordConnection(const std::string& name) {
    const ClientActive& cl = CL_Active();
    const ClientConnection& clc = CL_Connection();
    DemoGamestate gamestate;
    gamestate.lastMessageNum = clc.lastMessageNum;
    gamestate.commandSequence = clc.reliableSequence;
    gamestate.lastServerCommand = clc.lastServerCommand;
    gamestate.clientNum = clc.clientNum;
    gamestate.configstrings = cl.configStrings.data();
    gamestate.baselines = cl.baselines.data();
    gamestate.serverAddressText = NET_AddressToText(clc.serverAddress);
    gamestate.mapPath = cl.mapname;
    return CL_StartDemoRecording(name, gamestate);
}

bool CL_IsRecordingDemo() {
    return Demo().recording;
}

bool CL_DemoWaitingForFullSnapshot() {
    return Demo().recording && CL_Connection().demowaiting;
}

// Call this before writing the message that carried the snapshot; called afterwards, that message
// has already been discarded and the demo lacks its starting point.
void CL_DemoFullSnapshotArrived() {
    CL_Connection().demowaiting = false;
}

// Stores the message under the connection's current number, so lastMessageNum must already be that
// of `msg`.
void CL_WriteDemoMessage(msg_t* msg, int headerBytes) {
    CL_AppendDemoMessage(CL_Connection().lastMessageNum, msg->data, msg->size, headerBytes);
}

void CL_AppendDemoMessage(int sequence, const uint8_t* data, int size, int headerBytes) {
    DemoRecording& demo = Demo();
    // The header bytes at the front are left out of the file: a message of 120 bytes with a header
    // of 4 is stored as 116. One that is all header gives an empty record, and a size below the
    // header is ignored.
    if (!demo.recording || CL_Connection().demowaiting || headerBytes < 0 || size < headerBytes) {
        return;
    }
    WriteRecord(demo.handle, sequence, data + headerBytes, size - headerBytes);
}

// The connection's flag is cleared even if no recording is running, so a second call does no harm.
void CL_StopDemoRecording() {
    DemoRecording& demo = Demo();
    CL_Connection().demorecording = false;
    if (!demo.recording) {
        return;
    }
    // Every byte of -1 is ff, so this matches PutInt32's layout on any byte order.
    // CL_ReadDemoRecord takes the length of -1 as the end.
    int32_t end[2] = {-1, -1};
    FS_Write(end, sizeof(end), demo.handle);
    // The stored handle becomes zero as part of the call, so it isn't left pointing at a closed
    // file.
    FS_CloseHandle(std::exchange(demo.handle, 0));
    demo.recording = false;
    Cvar::SetValueForce("demo.status.isrecording", "0");
    Cvar::SetValueForce("demo.status.filename", "");
    Log::Notice("Stopped demo.");
}

// Reads one record. The end mark, a zero handle and a file that stops inside a header all count as
// COMPLETE, while one that stops inside the payload is TRUNCATED. `sequence` is set before the
// length is looked at, so it is -1 after the end mark.
DemoReadResult CL_ReadDemoRecord(fileHandle_t handle, int& sequence, std::vector<uint8_t>& message) {
    uint8_t word[4];
    if (!handle || FS_Read(word, 4, handle) != 4) {
        return DemoReadResult::COMPLETE;
    }
    sequence = GetInt32(word);
    if (FS_Read(word, 4, handle) != 4) {
        return DemoReadResult::COMPLETE;
    }
    int32_t length = GetInt32(word);
    if (length == -1) {
        return DemoReadResult::COMPLETE;
    }
    // A negative length other than the end mark is as bad as a huge one.
    if (length > MAX_DEMO_MESSAGE || length < -1) {
        Sys::Drop("CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
    }
    // The vector is resized to the exact payload, because CL_ReadDemoMessage takes the message
    // size from it.
    message.resize(static_cast<size_t>(length));
    if (length > 0 && FS_Read(message.data(), length, handle) != length) {
        return DemoReadResult::TRUNCATED;
    }
    return DemoReadResult::MESSAGE;
}

// Tries the old protocol's extension, then the current one, and adds it where the name lacks it. A
// name typed with the current extension fails the first pass, which appends the old one to it, and
// is opened as typed in the second. The result is never zero: failure leaves through the drop,
// which reports the last path tried.
fileHandle_t CL_OpenDemoForPlayback(const std::string& name) {
    std::string path;
    for (int protocol : {DEMO_OLD_PROTOCOL, DEMO_PROTOCOL}) {
        std::string extension = fmt::sprintf(".dm_%d", protocol);
        bool hasExtension = name.size() >= extension.size() &&
                            Str::EqualsIgnoreCase(name.substr(name.size() - extension.size()), extension);
        path = hasExtension ? "demos/" + name : fmt::sprintf("demos/%s%s", name, extension);
        fileHandle_t handle = 0;
        if (FS::Path::IsValid(path, false) && FS_FOpenFileRead(path.c_str(), &handle) >= 0 && handle) {
            Demo().title = name.substr(0, 63);
            return handle;
        }
    }
    Sys::Drop("couldn't open %s", path);
}

// Disconnects before it opens the demo, so a name that can't be found leaves the client
// disconnected. It then reads records until the state has moved past loading.
void CL_PlayDemo(const std::string& name) {
    ClientStatic& cls = CL_Static();
    Cvar_Set("sv_killserver", "1");
    CL_Disconnect(true);
    fileHandle_t handle = CL_OpenDemoForPlayback(name);
    Demo().playback = handle;
    Con_CloseImmediately();
    ClientConnection& clc = CL_Connection();
    clc.demoplaying = true;
    cls.state = CA_CONNECTED;
    // The recorded gamestate brings the cgame up (state 7); a damaged demo
    // ends the playback through a drop before that.
    while (cls.state >= CA_CONNECTED && cls.state <= CA_LOADING && CL_Connection().demoplaying) {
        CL_ReadDemoMessage();
    }
    CL_Connection().firstDemoFrameSkipped = false;
}

void CL_ReadDemoMessage() {
    DemoRecording& demo = Demo();
    ClientConnection& clc = CL_Connection();
    // Starts from the current number, so a file that ends before the next header leaves
    // lastMessageNum unchanged.
    int sequence = clc.lastMessageNum;
    DemoReadResult result = CL_ReadDemoRecord(demo.playback, sequence, demo.record);
    clc.lastMessageNum = sequence;
    if (result == DemoReadResult::TRUNCATED) {
        Log::Notice("Demo file was truncated.");
    }
    // CL_FinishDemo throws, so the lines below run with a complete record only.
    if (result != DemoReadResult::MESSAGE) {
        CL_FinishDemo();
    }
    clc.lastPacketTime = CL_Static().realtime;
    msg_t msg;
    InitNetMessage(&msg, demo.record.data(), static_cast<int>(demo.record.size()));
    // InitNetMessage sets up an empty message over the buffer; the size has to be set afterwards
    // for the parser to see the data.
    msg.size = static_cast<int>(demo.record.size());
    CL_ParseServerMessage(&msg);
}

// Leaves by throwing and doesn't close the demo file; CL_CloseDemoPlayback does that.
void CL_FinishDemo() {
    const ClientConnection& clc = CL_Connection();
    if (Cvar::GetTypedValue<bool>("demo.timedemo", false)) {
        std::string line = CL_TimedemoLine(clc.timeDemoFrames, Sys::Milliseconds() - clc.timeDemoStart);
        if (!line.empty()) {
            Log::Notice("%s", line);
        }
    }
    // The drop leaves the frame before its own end-of-demo step.
    Cvar_Set("timescale", "1");
    throw Sys::DropErr(false, "Demo completed");
}

// Works with nothing open, because the handle is tested first and reset when it is closed.
void CL_CloseDemoPlayback() {
    if (Demo().playback) {
        FS_CloseHandle(std::exchange(Demo().playback, 0));
    }
    Demo().record.clear();
}

// 600 frames in 8000 ms give "600 frames, 8.0s: 75.0 fps". No elapsed time would mean a division
// by zero, so the result is empty and CL_FinishDemo prints nothing.
std::string CL_TimedemoLine(int frames, int ms) {
    if (ms <= 0) {
        return {};
    }
    return fmt::sprintf("%i frames, %3.1fs: %3.1f fps", frames, ms / 1000.0, frames * 1000.0 / ms);
}
