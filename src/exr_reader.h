#pragma once

#include "picture.h"

// Decodes an OpenEXR file (the first part of a multi-part file; scanline or tiled, any
// compression OpenEXR reads, half or float channels, RGB(A), luminance or luminance-chroma)
// into `out` (zeroed first) as a high dynamic range picture: halfFloatPixelBytes a pixel, the
// picture being the display window, black where the data window does not cover it, grey for
// luminance, alpha ignored. Windows with a side above 65536 are refused from the header, as
// are headers that claim more than the file holds, and blocks of rows too large to decode in
// bounded memory. The file must be seekable: a pipe fails. On any result but `ok` no pixel buffer
// is left to free. Failures are recorded in `failure`: `PATH: <the system's reason>` when the file
// cannot be read, `"NAME" is not a valid OpenEXR image!` without the magic number, else
// `"NAME": <OpenEXR's message>` or ours.
ReadResult readEXRFromFile(const char* path, TexData* out, Failure* failure);

// An OpenEXR file open for decoding, for callers that take its rows as they are decoded.
struct EXRReader;

// Opens the OpenEXR file at `path` and reads its header: `layout` receives the picture's size
// and layout as readEXRFromFile gives them, without pixels. Results and failures are
// readEXRFromFile's; the reader records its later failures in `failure` too. `path` and
// `failure` must outlive the reader, which names the path in its messages. On `ok` the reader
// is the caller's, for closeEXR.
ReadResult openEXR(const char* path, TexData* layout, Failure* failure, EXRReader** reader);

// Decodes the next `count` rows, top row first, into `rows` (width * halfFloatPixelBytes bytes
// each). False once why is recorded.
bool readEXRRows(EXRReader* reader, unsigned char** rows, int count);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False (recorded) when
// memory or the file fails; no buffer is left then.
bool readEXRPicture(EXRReader* reader, TexData* layout);

// How far into its file the reader has read, in bytes (the furthest byte read); callable from
// another thread while the reader decodes.
long bytesReadEXR(const EXRReader* reader);

// Releases the reader and closes its file.
void closeEXR(EXRReader* reader);
