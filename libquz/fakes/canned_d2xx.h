// A driver table linked in place of the run-time driver lookup, for measuring and fuzzing the
// library without a device: reads answer from bytes held in memory, or pass through to a real
// driver table while copying what it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d2xx.h"

namespace quz::canned {

// From now on every read answers from `replies`, started again from the first byte after the
// last one when `loop` is set (else a read past the end times out); writes and settings are
// taken and dropped at no cost.
void serve(const uint8_t* replies, size_t size, bool loop);

// From now on every call goes to `driver`; the bytes it reads are appended to `*tap` when it is
// not null.
void pass_through(const D2xx& driver, std::vector<uint8_t>* tap);

// Marks a device open behind the served replies without the open handshake.
void open_without_handshake(int protocol);

}  // namespace quz::canned
