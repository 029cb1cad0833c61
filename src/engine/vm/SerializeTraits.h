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
// the wire, so a reader can refuse an element count that the rest of the
// message cannot possibly hold before it allocates anything.

#include "vm/Buffer.h"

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

template <>
struct SerializeTraits<std::string> {
    static constexpr size_t minSize = 4;
    static constexpr size_t minHandles = 0;
    static void Write(Writer& w, std::string_view text) { w.WriteString(text); }
    static std::string Read(Reader& r) {
        uint32_t length = SerializeTraits<uint32_t>::Read(r);
        const uint8_t* bytes = r.ReadInPlace(length);
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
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

// The count check of every array read: the in-memory size must fit in 32
// bits ("IPC: Size out of range in message"), and the rest of the message
// must be able to hold that many elements ("IPC: Unexpected end of message").
template <typename T>
void CheckArrayCount(const Reader& r, uint64_t count) {
    using Traits = SerializeTraits<T>;
    static_assert(Traits::minSize > 0 || Traits::minHandles > 0, "element without any wire form");
    if (count > std::numeric_limits<uint32_t>::max() / sizeof(T))
        DropSizeOutOfRange();
    if (Traits::minSize > 0 && count > r.BytesLeft() / Traits::minSize)
        DropUnexpectedEnd();
    if (Traits::minSize == 0 && count > r.HandlesLeft() / Traits::minHandles)
        DropUnexpectedEnd();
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
        CheckArrayCount<T>(r, count);
        std::vector<T> values;
        if constexpr (std::is_same_v<T, uint8_t>) {
            const uint8_t* bytes = r.ReadInPlace(count);
            values.assign(bytes, bytes + count);
        } else {
            values.reserve(count);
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
