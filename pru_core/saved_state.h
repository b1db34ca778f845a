/* SPDX-License-Identifier: MIT */
// The state a board keeps from one run to the next, as bytes: what the cores and the devices
// write with save() and take back with restore(), in the same order. A reader that runs out of
// bytes throws StateError, so a damaged file is an error, never a wild read.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace pru_core {

struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class StateWriter {
public:
    // A value of plain bytes (no pointers): copied as it lies in memory.
    template <class T>
    void put(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "saved as its bytes");
        const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
        data_.insert(data_.end(), bytes, bytes + sizeof value);
    }
    const std::vector<uint8_t>& data() const { return data_; }

private:
    std::vector<uint8_t> data_;
};

class StateReader {
public:
    StateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <class T>
    void get(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "saved as its bytes");
        if (size_ - used_ < sizeof value)
            throw StateError("the saved state ends early");
        std::memcpy(&value, data_ + used_, sizeof value);
        used_ += sizeof value;
    }
    // A flag is one byte, 0 or 1: any other byte (a damaged file) is no bool to load.
    void get(bool& value)
    {
        uint8_t byte = 0;
        get(byte);
        if (byte > 1)
            throw StateError("a flag that is neither 0 nor 1");
        value = byte != 0;
    }
    // After a structure was read as its bytes: each of its flags must hold 0 or 1 too. The
    // bytes are looked at as bytes; loading another value as a bool is undefined.
    static void check_flags(std::initializer_list<const bool*> flags)
    {
        for (const bool* flag : flags) {
            uint8_t byte = 0;
            std::memcpy(&byte, flag, 1);
            if (byte > 1)
                throw StateError("a flag that is neither 0 nor 1");
        }
    }
    template <class T>
    T get()
    {
        T value{};
        get(value);
        return value;
    }
    bool at_end() const { return used_ == size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace pru_core
