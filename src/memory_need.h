#pragma once

#include "stream_layout.h"

#include <cstddef>

// How the decoding thread takes room for a picture's rows in strips: the rows a strip holds,
// and how many strips it makes at most.
struct StripPool {
    int rowsPerStrip;
    size_t strips;
};

// The pool for a picture `height` rows high of `rowBytes` bytes a row: strips of about what
// the processor's cache holds, a row at least, and as many as half the picture's bytes and
// 256 MiB take, two at least.
StripPool stripPoolFor(size_t rowBytes, int height);

// Memory is counted in bytes held in doubles: what a header may claim (sides of 2^31 - 1, eight
// bytes a texel) runs past 64 bits, and a double counts bytes exactly up to 8 PiB.

// What the textures of a picture in `layout` take with all their smaller levels: six square
// faces for a cube, otherwise one, each level's sides half the one's before, rounded down,
// never below 1; four bytes a texel for colour, as the driver stores RGB in four too. This is
// what the picture needs, as the viewer reports it.
double textureBytes(const StreamLayout& layout);

// What loading the picture takes besides its textures: the decoding thread's strips, or the
// whole decoded picture (with its enlarged copy), what the reader's library decodes into, and
// room for the tiles' overlap and for the rest of the process.
double headroomBytes(const StreamLayout& layout);

// Whether a picture in `layout` can be loaded within `available` bytes of memory.
bool fitsInMemory(const StreamLayout& layout, double available);
