#pragma once

// Typed messages and the request side of the synchronous protocol.
//
// A message id is major * 65536 + minor. A one-way Message gets no answer; a
// SyncMessage is answered by a message whose id is ID_RETURN, followed by the
// results. A handler reads all arguments, insists that nothing is left
// (CheckEndRead), and only then acts; while it acts the channel's
// sync-allowed flag says whether the engine may call back into the module:
// false for a one-way message (the module is not waiting), true for a
// synchronous one (the module serves nested requests while it waits).

#include "vm/SerializeTraits.h"
#include "vm/Socket.h"

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace IPC {

template <uint16_t Major, uint16_t Minor>
struct Id {
    static constexpr uint32_t value = (static_cast<uint32_t>(Major) << 16) | Minor;
};

constexpr uint16_t MajorOf(uint32_t id) {
    return static_cast<uint16_t>(id >> 16);
}
constexpr uint16_t MinorOf(uint32_t id) {
    return static_cast<uint16_t>(id & 0xFFFF);
}

template <typename IdT, typename... Args>
struct Message {
    static constexpr uint32_t id = IdT::value;
    static constexpr bool isSync = false;
    using Inputs = std::tuple<Args...>;
    using Outputs = std::tuple<>;
};

template <typename... T>
struct Reply {
    using Outputs = std::tuple<T...>;
};

template <typename Msg, typename ReplyT = Reply<>>
struct SyncMessage {
    static constexpr uint32_t id = Msg::id;
    static constexpr bool isSync = true;
    using Inputs = typename Msg::Inputs;
    using Outputs = typename ReplyT::Outputs;
};

// The root channel of one module: the engine's end of its socket pair and
// whether a synchronous call may be started on it now.
struct Channel {
    Socket socket;
    bool syncAllowed = true;
};

// Sets the sync-allowed flag for a handler's work and puts the saved value
// back afterwards, also when the work throws.
class SyncAllowedScope {
public:
    SyncAllowedScope(Channel& channel, bool allowed) : channel_(channel), saved_(channel.syncAllowed) {
        channel.syncAllowed = allowed;
    }
    ~SyncAllowedScope() { channel_.syncAllowed = saved_; }
    SyncAllowedScope(const SyncAllowedScope&) = delete;
    SyncAllowedScope& operator=(const SyncAllowedScope&) = delete;

private:
    Channel& channel_;
    bool saved_;
};

template <typename Tuple>
Tuple ReadTuple(Reader& reader) {
    return SerializeTraits<Tuple>::Read(reader);
}

// Builds the message: the id, then the arguments as the declared types.
template <typename Msg, typename... Args>
Writer BuildMessage(const Args&... args) {
    Writer w;
    w.Write<uint32_t>(Msg::id);
    WriteAs<typename Msg::Inputs>(w, args...);
    return w;
}

// Sends the reply of a synchronous request: ID_RETURN and the results.
template <typename Outputs>
void SendReply(Channel& channel, const Outputs& results) {
    Writer w;
    w.Write<uint32_t>(ID_RETURN);
    SerializeTraits<Outputs>::Write(w, results);
    channel.socket.SendMsg(w);
}

namespace detail {
template <typename T>
struct OutputRefs;
template <typename... T>
struct OutputRefs<std::tuple<T...>> {
    template <typename F, typename InTuple>
    static std::tuple<T...> Call(F& f, InTuple&& inputs) {
        std::tuple<T...> outputs{};
        std::apply([&](auto&... ins) { std::apply([&](T&... outs) { f(ins..., outs...); }, outputs); },
                   inputs);
        return outputs;
    }
};
}  // namespace detail

// Serves one request of type Msg that the module sent. The handler is called
// with the arguments (by lvalue, so it may move out of them), followed, for a
// synchronous message, by a reference to each result, which starts
// value-initialised and is sent back afterwards.
template <typename Msg, typename F>
void HandleMsg(Channel& channel, Reader& reader, F&& handler) {
    auto inputs = ReadTuple<typename Msg::Inputs>(reader);
    reader.CheckEndRead();
    if constexpr (Msg::isSync) {
        typename Msg::Outputs outputs;
        {
            SyncAllowedScope scope(channel, true);
            outputs = detail::OutputRefs<typename Msg::Outputs>::Call(handler, inputs);
        }
        SendReply(channel, outputs);
    } else {
        SyncAllowedScope scope(channel, false);
        std::apply([&](auto&... ins) { handler(ins...); }, inputs);
    }
}

}  // namespace IPC
