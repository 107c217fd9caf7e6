#pragma once

#include "picture.h"

// Decodes a TGA file (colour-mapped, true-colour or grey, raw or run-length) into `out`
// (zeroed first), bottom row first, channels in the file's order: GL_BGR or GL_BGRA for colour,
// GL_LUMINANCE for grey, sides up to the format's 65535. On any result but `ok` no pixel buffer
// is left to free. Failures are recorded in `failure`: `Unable to load "PATH" (try PNG or
// TGA format?)` for a file that cannot be read as a TGA, whether missing, unreadable, of
// another format, damaged or cut short; `Not enough memory for a WxH picture` when memory runs
// out.
ReadResult readTGAFromFile(const char* path, TexData* out, Failure* failure);

// A TGA file open for decoding, for callers that take its rows as they are decoded.
struct TGAReader;

// Opens the TGA at `path` and reads it up to its pixels: `layout` receives the picture's size
// and layout as readTGAFromFile gives them, without pixels. Results and failures are
// readTGAFromFile's; the reader records its later failures in `failure` too. `path` and
// `failure` must outlive the reader, which names the path in its messages. On `ok` the reader
// is the caller's, to be given to closeTGA.
ReadResult openTGA(const char* path, TexData* layout, Failure* failure, TGAReader** reader);

// Whether the file stores its top row first; otherwise its bottom row comes first.
bool isTGATopFirst(const TGAReader* reader);

// Decodes the next `count` rows in the file's order into `rows` (width * components bytes
// each), each left to right. False (recorded) when the file is cut short or damaged.
bool readTGARows(TGAReader* reader, unsigned char** rows, int count);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False (recorded) when
// memory or the file fails; no buffer is left then.
bool readTGAPicture(TGAReader* reader, TexData* layout);

// How far into its file the reader has read, in bytes, as the reader counts it; callable from
// another thread while the reader decodes, which it never waits for.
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
