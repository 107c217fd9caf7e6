#pragma once

#include "picture.h"

// Decodes a Radiance picture (RGBE or XYZE, flat, run-length encoded or in the old run form)
// into `out` (zeroed first) as a high dynamic range picture: halfFloatPixelBytes a pixel, XYZE
// converted to linear RGB with the sRGB primaries. The header's EXPOSURE and other lines do
// not change the values. On any result but `ok` no pixel buffer is left to free. Failures are
// recorded in `failure`: `PATH: <the system's reason>` when the file cannot be read, `"NAME" is not
// a valid Radiance HDR image!` without the magic, else `"NAME": <what is wrong>`.
ReadResult readRadianceFromFile(const char* path, TexData* out, Failure* failure);

// A Radiance file open for decoding, for callers that take its rows as they are decoded.
struct RadianceReader;

// Opens the Radiance file at `path` and reads its header and resolution line: `layout`
// receives the picture's size and layout as readRadianceFromFile gives them, upright, without
// pixels, and no memory in proportion to its size is taken until its first row is read. Results and
// failures are readRadianceFromFile's; the reader records its later failures in `failure` too.
// `path` and `failure` must outlive the reader, which names the path in its messages. On `ok` the
// reader is the caller's, for closeRadiance.
ReadResult openRadiance(const char* path, TexData* layout, Failure* failure,
                        RadianceReader** reader);

// The order in which readRadianceRows gives the upright picture's rows: top row first,
// bottom row first, or, where the file's scanlines run down the picture's columns, only all
// rows in one call.
enum class RadianceOrder { topFirst, bottomFirst, whole };
RadianceOrder radianceOrder(const RadianceReader* reader);

// Decodes the next `count` rows of the upright picture, in radianceOrder's order, into `rows`
// (width * halfFloatPixelBytes bytes each). False once why is recorded.
bool readRadianceRows(RadianceReader* reader, unsigned char** rows, int count);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False (recorded) when
// memory or the file fails; no buffer is left then.
bool readRadiancePicture(RadianceReader* reader, TexData* layout);

// How far into its file the reader has read, in bytes, as the reader counts it; callable from
// another thread while the reader decodes, which it never waits for.
long bytesReadRadiance(const RadianceReader* reader);

// Releases the reader and closes its file.
void closeRadiance(RadianceReader* reader);
