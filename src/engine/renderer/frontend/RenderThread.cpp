#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

// The command queue and the render thread: the frame records the front end
// fills, closing a list and handing it to the thread (or running it here
// without one), and taking the GL context back.

#include "renderer/frontend/FrameRecords.h"
#include "renderer/gl/GLimp.h"
#include "renderer/gl/Vars.h"

using namespace Renderer;

namespace {

struct Queue {
    FrameRecords records;
    int currentFrame = 0;
    // With the render thread, the execution time of the last list it
    // finished, taken while it was idle: its own figure changes under the
    // main thread once it has the next list.
    int finishedMsec = 0;
};

Queue& TheQueue() {
    static Queue queue;
    return queue;
}

void Execute(const void* list) {
    if (R_FrontEndHooks().executeCommandList) {
        R_FrontEndHooks().executeCommandList(list);
    }
}

// The render thread and its hand-over: the main thread puts a closed list
// into the slot under the mutex; the thread empties the slot only once it
// has run the list and released the GL context.
struct RenderThread {
    std::unique_ptr<std::mutex> smpMutex;
    std::unique_ptr<std::condition_variable> renderCommandsEvent;
    std::unique_ptr<std::condition_variable> renderCompletedEvent;
    std::thread thread;
    const void* handOver = nullptr;
    bool dataReady = false;
    // Main thread only: the render thread may hold the GL context.
    bool contextOnThread = false;
    std::atomic<bool> busy{false};
    bool warned = false;

    // A process that ends without shutting the renderer down leaves the
    // thread parked on its condition: it is let go with its synchronisation
    // objects, which must not be destroyed under a waiter.
    ~RenderThread() {
        if (thread.joinable()) {
            thread.detach();
            (void)smpMutex.release();
            (void)renderCommandsEvent.release();
            (void)renderCompletedEvent.release();
        }
    }
};

RenderThread& Thread() {
    static RenderThread thread;
    return thread;
}

// Handed over instead of a list: the main thread wants the GL context back.
const void* const kReleaseContext = &kReleaseContext;

// The thread keeps the context from one list to the next: making it current
// and releasing it costs the driver a flush and the X server round trips
// each time, which the main thread would pay for every frame. It gives it
// up only when the main thread asks for it (R_FlushAndSync).
void RenderThreadLoop() {
    RenderThread& t = Thread();
    bool current = false;
    for (;;) {
        const void* list;
        {
            std::unique_lock<std::mutex> lock(*t.smpMutex);
            t.handOver = nullptr;
            t.dataReady = false;
            t.renderCompletedEvent->notify_all();
            t.renderCommandsEvent->wait(lock, [&t] { return t.dataReady; });
            list = t.handOver;
        }
        if (list == kReleaseContext) {
            if (current) {
                GLimp_MakeCurrent(false);
                current = false;
            }
            continue;
        }
        if (!current) {
            GLimp_MakeCurrent(true);
            current = true;
        }
        if (!list) {
            break;
        }
        t.busy = true;
        Execute(list);
        t.busy = false;
    }
}

void RenderThreadWrapper() {
    pthread_setname_np(pthread_self(), "render thread");
    GLConfigLogger().Notice("Render thread starting");
    RenderThreadLoop();
    GLimp_MakeCurrent(false);
    GLConfigLogger().Notice("Render thread terminating");
}

void HandToRenderThread(const void* list) {
    RenderThread& t = Thread();
    if (!t.contextOnThread) {
        GLimp_MakeCurrent(false);
    }
    t.contextOnThread = list != kReleaseContext;
    std::lock_guard<std::mutex> lock(*t.smpMutex);
    t.handOver = list;
    t.dataReady = true;
    t.renderCommandsEvent->notify_all();
}

// Once the thread is idle: the context back on the main thread.
void TakeContextBack() {
    RenderThread& t = Thread();
    if (t.contextOnThread) {
        HandToRenderThread(kReleaseContext);
        R_WaitForRenderThread();
    }
    GLimp_MakeCurrent(true);
}

}  // namespace

namespace {

// The queue serves the synchronisation of every layer below it from the
// start of the program.
const struct SyncInstaller {
    SyncInstaller() { R_SetSyncHandler(R_FlushAndSync); }
} syncInstaller;

}  // namespace

FrontEndHooks& R_FrontEndHooks() {
    static FrontEndHooks hooks;
    return hooks;
}

bool R_WorldMaterialsReady() {
    const FrontEndMaterialLink& link = R_FrontEndHooks().materials;
    return link.ready && link.ready();
}

FrameRecords& R_FrameRecords() {
    return TheQueue().records;
}

RenderFrameData& R_CurrentFrame() {
    return *TheQueue().records.frames[TheQueue().currentFrame];
}

int R_CurrentFrameIndex() {
    return TheQueue().currentFrame;
}

bool R_HasFrames() {
    return TheQueue().records.frames[0] != nullptr;
}

void* R_AllocRenderCommand(size_t size) {
    if (!R_HasFrames()) {
        return nullptr;
    }
    RenderCommandList& list = R_CurrentFrame().commands;
    size_t slot = RenderCommandSlot(size);
    if (static_cast<size_t>(list.used) + slot + RENDER_COMMAND_RESERVE > RENDER_COMMAND_AREA_SIZE) {
        return nullptr;
    }
    void* space = list.cmds + list.used;
    list.used += static_cast<int>(slot);
    return space;
}

const RenderCommand* EndOfListCommand::ExecuteSelf() const {
    return nullptr;
}

void R_IssueRenderCommands(bool runPerformanceCounters) {
    if (!R_HasFrames()) {
        return;
    }
    RenderCommandList& list = R_CurrentFrame().commands;
    new (list.cmds + list.used) EndOfListCommand();
    const void* commands = list.cmds;
    list.used = 0;

    RenderThread& t = Thread();
    if (glConfig.smpActive) {
        if (IntOf(Vars().r_showSmp) != 0) {
            Log::Notice(t.busy ? "R" : ".");
        }
        R_WaitForRenderThread();
        TheQueue().finishedMsec = R_Statistics().msec;
    }
    if (runPerformanceCounters) {
        R_PerformanceCounters();
    }
    if (IntOf(Vars().r_skipBackEnd) != 0) {
        return;
    }
    if (glConfig.smpActive) {
        HandToRenderThread(commands);
    } else {
        Execute(commands);
    }
}

void R_FlushAndSync() {
    R_IssueRenderCommands(false);
    if (glConfig.smpActive) {
        R_WaitForRenderThread();
        TakeContextBack();
    }
}

int R_TakeBackEndMsec() {
    RendererStatistics& stats = R_Statistics();
    int msec;
    if (glConfig.smpActive) {
        msec = TheQueue().finishedMsec;
        TheQueue().finishedMsec = 0;
    } else {
        msec = stats.msec;
        stats.msec = 0;
    }
    return msec;
}

CullFrame* R_NewCullSet() {
    Queue& q = TheQueue();
    FrameStorage& storage = q.records.storage[q.currentFrame];
    if (storage.cullSetsUsed == storage.cullSets.size()) {
        storage.cullSets.emplace_back();
    }
    CullFrame& set = storage.cullSets[storage.cullSetsUsed++];
    set.viewCount = 0;
    return &set;
}

void R_SwapCommandFrames() {
    Queue& q = TheQueue();
    if (IntOf(Vars().r_smp) != 0 && q.records.frames[1]) {
        q.currentFrame ^= 1;
    } else {
        q.currentFrame = 0;
    }
    if (!q.records.frames[q.currentFrame]) {
        return;
    }
    RenderFrameData& frame = *q.records.frames[q.currentFrame];
    frame.commands.used = 0;
    frame.numPolyVerts = 0;
    frame.numPolyIndexes = 0;
    q.records.storage[q.currentFrame].cullSetsUsed = 0;
    R_ResetSceneCounts();
}

void R_WaitForRenderThread() {
    RenderThread& t = Thread();
    if (!t.thread.joinable() || !t.smpMutex) {
        return;
    }
    std::unique_lock<std::mutex> lock(*t.smpMutex);
    t.renderCompletedEvent->wait(lock, [&t] { return t.handOver == nullptr; });
}

void R_StartRenderThread() {
    glConfig.smpActive = false;
    if (IntOf(Vars().r_smp) == 0) {
        return;
    }
    Log::Notice("Trying SMP acceleration...");
    RenderThread& t = Thread();
    if (!t.warned) {
        GLConfigLogger().Warn("You enable r_smp at your own risk!");
        t.warned = true;
    }
    if (t.thread.joinable()) {
        GLConfigLogger().Notice("Already a render thread? Trying to clean it up...");
        R_ShutdownRenderThread();
    }
    t.smpMutex = std::make_unique<std::mutex>();
    t.renderCommandsEvent = std::make_unique<std::condition_variable>();
    t.renderCompletedEvent = std::make_unique<std::condition_variable>();
    // The thread starts by releasing a context it never held; the main
    // thread keeps it until the first hand-over.
    t.handOver = reinterpret_cast<const void*>(1);
    try {
        t.thread = std::thread(RenderThreadWrapper);
    } catch (const std::system_error& error) {
        GLConfigLogger().Warn("SDL_CreateThread() returned %s", error.what());
        R_ShutdownRenderThread();
        Log::Notice("...failed.");
        return;
    }
    // Wait until the thread is parked at its first wait, so the first
    // hand-over finds the slot empty.
    {
        std::unique_lock<std::mutex> lock(*t.smpMutex);
        t.renderCompletedEvent->wait(lock, [&t] { return t.handOver == nullptr; });
    }
    GLimp_MakeCurrent(true);
    Log::Notice("...succeeded.");
    glConfig.smpActive = true;
}

void R_ShutdownRenderThread() {
    RenderThread& t = Thread();
    if (t.thread.joinable()) {
        R_WaitForRenderThread();
        HandToRenderThread(nullptr);
        t.thread.join();
        glConfig.smpActive = false;
        GLimp_MakeCurrent(true);
    }
    t.smpMutex.reset();
    t.renderCommandsEvent.reset();
    t.renderCompletedEvent.reset();
    t.handOver = nullptr;
    t.dataReady = false;
    t.contextOnThread = false;
}

bool R_RenderThreadRunning() {
    return Thread().thread.joinable();
}

static_assert(std::is_aggregate_v<RenderFrameData> && std::is_trivially_copyable_v<RenderFrameData> &&
                  std::is_trivially_destructible_v<RenderFrameData>,
              "a frame record made by calloc must be an implicit-lifetime type");
static_assert(alignof(RenderFrameData) <= alignof(std::max_align_t), "calloc's alignment must do");

FrameRecordPtr R_NewFrameRecord() {
    return FrameRecordPtr(static_cast<RenderFrameData*>(std::calloc(1, sizeof(RenderFrameData))));
}

void R_AllocateFrameRecords(int maxPolys, int maxPolyVerts, bool both) {
    FrameRecords& records = R_FrameRecords();
    for (int i = 0; i < 2; i++) {
        if (i == 1 && !both) {
            records.frames[1].reset();
            records.storage[1] = FrameStorage();
            continue;
        }
        if (!records.frames[i]) {
            records.frames[i] = R_NewFrameRecord();
            if (!records.frames[i]) {
                throw std::bad_alloc();
            }
        }
        FrameStorage& s = records.storage[i];
        s.polys.assign(std::max(0, maxPolys), srfPoly_t{});
        s.polyVerts.assign(std::max(0, maxPolyVerts), polyVert_t{});
        s.polyIndexes.assign(std::max(0, maxPolyVerts), 0);
        RenderFrameData& f = *records.frames[i];
        f.polys = s.polys.data();
        f.polyVerts = s.polyVerts.data();
        f.polyIndexes = s.polyIndexes.data();
        f.numPolys = f.numPolyVerts = f.numPolyIndexes = 0;
        f.numVisTests = 0;
        f.commands.used = 0;
    }
}

void R_FreeFrameRecords() {
    FrameRecords& records = R_FrameRecords();
    for (int i = 0; i < 2; i++) {
        records.frames[i].reset();
        records.storage[i] = FrameStorage();
    }
}

