#pragma once

// How each value type is encoded in a module message. There are no type tags
// on the wire: both sides agree on every message's argument list.
//
//   32/64-bit integers, floats   raw little-endian bytes
//   bool                         one byte, 1 or 0; only bit 0 is read
//   string                       u32 length, then the bytes, no terminator
//   vector<T>                    u32 count, then each element
//   pair, tuple                  the elements in order
//   optional<T>                  presence byte (1 or 0), then T when present
//   plain record                 its raw bytes (opt in with IsPlainRecord)
//   descriptor                   nothing in the data; one entry in the handles
//
// Each trait states the least number of bytes and handles one value takes on
// the wire, so that a reader never reserves room for more elements than the
// rest of the message could possibly hold.

#include "vm/Buffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the module wire format is little-endian");

namespace IPC {

// Drops shared by the traits, out of line to keep the templates small.
[[noreturn]] void DropUnexpectedEnd();
[[noreturn]] void DropSizeOutOfRange();

// Opt-in for records sent as their raw bytes.
template <typename T>
inline constexpr bool IsPlainRecord = false;

template <typename T>
requires((std::is_arithmetic_v<T> || std::is_enum_v<T>)&&!std::is_same_v<T, bool>) struct SerializeTraits<T> {
    static constexpr size_t minSize = sizeof(T);
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, T value) { w.WriteData(&value, sizeof(T)); }
    static T Read(Reader& r) {
        T value;
        r.ReadData(&value, sizeof(T));
        return value;
    }
};

template <>
struct SerializeTraits<bool> {
    static constexpr size_t minSize = 1;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, bool value) {
        uint8_t byte = value ? 1 : 0;
        w.WriteData(&byte, 1);
    }
    static bool Read(Reader& r) {
        uint8_t byte;
        r.ReadData(&byte, 1);
        return byte & 1;
    }
};

// A string: its u32 length, then that many bytes; a short length or fewer
// bytes than it says is "IPC: Unexpected end of message".
inline std::string DeserializeString(Reader& r) {
    uint32_t length = SerializeTraits<uint32_t>::Read(r);
    const uint8_t* bytes = r.ReadInPlace(length);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The same into an existing string, which keeps its value when the read fails.
inline void ReadString(Reader& r, std::string& out) {
    out = DeserializeString(r);
}

// Two strings, the first element first.
inline void ReadStringPair(Reader& r, std::pair<std::string, std::string>& out) {
    ReadString(r, out.first);
    ReadString(r, out.second);
}

template <>
struct SerializeTraits<std::string> {
    static constexpr size_t minSize = 4;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, std::string_view text) { w.WriteString(text); }
    static std::string Read(Reader& r) { return DeserializeString(r); }
};

template <typename T>
requires IsPlainRecord<T>
struct SerializeTraits<T> {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr size_t minSize = sizeof(T);
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, const T& value) { w.WriteData(&value, sizeof(T)); }
    static T Read(Reader& r) {
        T value;
        r.ReadData(&value, sizeof(T));
        return value;
    }
};

// The count check of every array read: a count whose in-memory size does
// not fit in 32 bits is "IPC: Size out of range in message". Any other count
// is read element by element, so a count larger than the message holds ends
// in the drop of the first element that is missing ("IPC: ..." for bytes,
// "Reader: ..." for a descriptor).
template <typename T>
void CheckArrayCount(uint64_t count) {
    if (count > std::numeric_limits<uint32_t>::max() / sizeof(T))
        DropSizeOutOfRange();
}

// How many elements to make room for: no more than the rest of the message
// could hold, so that a count the module chose never allocates more than
// its bytes and descriptors describe.
template <typename T>
size_t ReservableCount(const Reader& r, uint32_t count) {
    using Traits = SerializeTraits<T>;
    static_assert(Traits::minSize > 0 || Traits::minHandles > 0, "element without any wire form");
    size_t most =
        Traits::minSize > 0 ? r.BytesLeft() / Traits::minSize : r.HandlesLeft() / Traits::minHandles;
    return std::min<size_t>(count, most);
}

template <typename T>
struct SerializeTraits<std::vector<T>> {
    static constexpr size_t minSize = 4;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, const std::vector<T>& values) {
        SerializeTraits<uint32_t>::Write(w, static_cast<uint32_t>(values.size()));
        if constexpr (std::is_same_v<T, uint8_t>) {
            w.WriteData(values.data(), values.size());
        } else {
            for (const T& value : values)
                SerializeTraits<T>::Write(w, value);
        }
    }
    static std::vector<T> Read(Reader& r) {
        uint32_t count = SerializeTraits<uint32_t>::Read(r);
        CheckArrayCount<T>(count);
        std::vector<T> values;
        if constexpr (std::is_same_v<T, uint8_t>) {
            const uint8_t* bytes = r.ReadInPlace(count);
            values.assign(bytes, bytes + count);
        } else {
            values.reserve(ReservableCount<T>(r, count));
            for (uint32_t i = 0; i < count; i++)
                values.push_back(SerializeTraits<T>::Read(r));
        }
        return values;
    }
};

template <typename A, typename B>
struct SerializeTraits<std::pair<A, B>> {
    static constexpr size_t minSize = SerializeTraits<A>::minSize + SerializeTraits<B>::minSize;
    static constexpr size_t minHandles = SerializeTraits<A>::minHandles + SerializeTraits<B>::minHandles;
    static void Write(Writer& w, const std::pair<A, B>& value) {
        SerializeTraits<A>::Write(w, value.first);
        SerializeTraits<B>::Write(w, value.second);
    }
    static std::pair<A, B> Read(Reader& r) {
        A first = SerializeTraits<A>::Read(r);
        B second = SerializeTraits<B>::Read(r);
        return {std::move(first), std::move(second)};
    }
};

template <typename... T>
struct SerializeTraits<std::tuple<T...>> {
    static constexpr size_t minSize = (size_t{0} + ... + SerializeTraits<T>::minSize);
    static constexpr size_t minHandles = (size_t{0} + ... + SerializeTraits<T>::minHandles);
    static void Write([[maybe_unused]] Writer& w, const std::tuple<T...>& value) {
        std::apply([&](const T&... elements) { (SerializeTraits<T>::Write(w, elements), ...); }, value);
    }
    // Braced initialisation fixes the order of the reads.
    static std::tuple<T...> Read([[maybe_unused]] Reader& r) {
        return std::tuple<T...>{SerializeTraits<T>::Read(r)...};
    }
};

template <typename T>
struct SerializeTraits<std::optional<T>> {
    static constexpr size_t minSize = 1;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, const std::optional<T>& value) {
        SerializeTraits<bool>::Write(w, value.has_value());
        if (value)
            SerializeTraits<T>::Write(w, *value);
    }
    static std::optional<T> Read(Reader& r) {
        if (!SerializeTraits<bool>::Read(r))
            return std::nullopt;
        return SerializeTraits<T>::Read(r);
    }
};

// Raw byte records of a fixed size (the renderer's configuration record).
template <size_t N>
inline constexpr bool IsPlainRecord<std::array<uint8_t, N>> = true;

// A fixed number of values sent one after another with no count in front.
template <typename T, size_t N>
requires(!IsPlainRecord<std::array<T, N>>) struct SerializeTraits<std::array<T, N>> {
    static constexpr size_t minSize = SerializeTraits<T>::minSize * N;
    static constexpr size_t minHandles = SerializeTraits<T>::minHandles * N;
    static void Write(Writer& w, const std::array<T, N>& values) {
        for (const T& value : values)
            SerializeTraits<T>::Write(w, value);
    }
    static std::array<T, N> Read(Reader& r) {
        std::array<T, N> values;
        for (T& value : values)
            value = SerializeTraits<T>::Read(r);
        return values;
    }
};

template <>
struct SerializeTraits<Handle> {
    static constexpr size_t minSize = 0;
    static constexpr size_t minHandles = 1;
    static void Write(Writer& w, const Handle& handle) { w.WriteHandle(handle); }
    static Handle Read(Reader& r) { return r.TakeHandle(); }
};

template <>
struct SerializeTraits<OwnedHandle> {
    static constexpr size_t minSize = 0;
    static constexpr size_t minHandles = 1;
    static void Write(Writer& w, const OwnedHandle& handle) { w.WriteHandle(handle.View()); }
    static OwnedHandle Read(Reader& r) { return OwnedHandle(r.TakeHandle()); }
};

// Writes each value as the matching type of the tuple; the values need only
// convert to those types.
template <typename Tuple, typename... Args>
void WriteAs(Writer& w, const Args&... args) {
    static_assert(std::tuple_size_v<Tuple> == sizeof...(Args), "wrong number of message arguments");
    [&]<size_t... I>(std::index_sequence<I...>) {
        (SerializeTraits<std::tuple_element_t<I, Tuple>>::Write(w, args), ...);
    }
    (std::index_sequence_for<Args...>{});
}

// The skeleton record: type, bone count, two bound corners, scale, then the
// bones as one block of raw records. Templated on the renderer's record so
// that its owner only names the fields; more than MaxBones bones is the drop
// "IPC: Too many bones for refSkeleton_t: %i".
[[noreturn]] void DropTooManyBones(uint32_t count);

template <typename Skeleton, size_t MaxBones = 256>
void WriteSkeleton(Writer& w, const Skeleton& s) {
    SerializeTraits<int32_t>::Write(w, static_cast<int32_t>(s.type));
    SerializeTraits<uint32_t>::Write(w, static_cast<uint32_t>(s.numBones));
    w.WriteData(s.bounds, sizeof(float) * 6);
    SerializeTraits<float>::Write(w, s.scale);
    w.WriteData(s.bones, sizeof(s.bones[0]) * s.numBones);
}

template <typename Skeleton, size_t MaxBones = 256>
void ReadSkeleton(Reader& r, Skeleton& s) {
    using Bone = std::remove_cvref_t<decltype(s.bones[0])>;
    static_assert(std::is_trivially_copyable_v<Bone>);
    s.type = static_cast<decltype(s.type)>(SerializeTraits<int32_t>::Read(r));
    uint32_t count = SerializeTraits<uint32_t>::Read(r);
    if (count > std::numeric_limits<uint32_t>::max() / sizeof(Bone))
        DropSizeOutOfRange();
    r.ReadData(s.bounds, sizeof(float) * 6);
    s.scale = SerializeTraits<float>::Read(r);
    if (count > MaxBones)
        DropTooManyBones(count);
    r.ReadData(s.bones, sizeof(Bone) * count);
    s.numBones = static_cast<decltype(s.numBones)>(count);
}

}  // namespace IPC
