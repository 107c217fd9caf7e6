#pragma once

#include "picture.h"

// Decodes a TGA file (colour-mapped, true-colour or grey, raw or run-length) into `out`
// (zeroed first), bottom row first, channels in the file's order: GL_BGR or GL_BGRA for colour,
// GL_LUMINANCE for grey. Prints nothing about the file, which the caller reports; only a line
// when memory runs out. Pictures with a side above `maxSide` are refused before any pixel
// memory is taken: `tooLarge`, with `width` and `height` set.
// On any result but `ok` no pixel buffer is left to free.
ReadResult readTGAFromFile(const char* path, TexData* out, int maxSide);

// A TGA file open for decoding, for callers that take its rows as they are decoded.
struct TGAReader;

// Opens the TGA at `path` and reads it up to its pixels: `layout` receives the picture's size
// and layout as readTGAFromFile gives them, without pixels. Results are readTGAFromFile's, and
// it prints nothing either; on `ok` the reader is the caller's, to be given to closeTGA.
ReadResult openTGA(const char* path, int maxSide, TexData* layout, TGAReader** reader);

// Whether the file stores its top row first; otherwise its bottom row comes first.
bool isTGATopFirst(const TGAReader* reader);

// Decodes the next `count` rows in the file's order into `rows` (width * components bytes
// each), each left to right. False when the file is cut short or damaged.
bool readTGARows(TGAReader* reader, unsigned char** rows, int count);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False when memory or
// the file fails; no buffer is left then.
bool readTGAPicture(TGAReader* reader, TexData* layout);

// How far into its file the reader has read, in bytes; callable from another thread while the
// reader decodes, as the file's position is kept under stdio's lock.
long bytesReadTGA(const TGAReader* reader);

// Releases the reader and closes its file.
void closeTGA(TGAReader* reader);

// The smallest power of two not below `n` (n >= 1).
int nextPowerOfTwo(int n);

// Enlarges each of the `columns` x `rows` tiles of `image` (whose sides they divide) to the next
// powers of two of its sides, by linear interpolation within the tile, so that no texel mixes
// two tiles; replaces its pixel buffer. Returns false, leaving `image` unchanged, when memory
// runs out.
bool enlargeToPowerOfTwo(TexData* image, int columns, int rows);
