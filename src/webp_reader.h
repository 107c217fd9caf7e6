#pragma once

#include "picture.h"

#include <cstddef>
#include <string_view>

// WebP's own limit on a side, which an animation's canvas might otherwise claim beyond.
constexpr int webpLargestSide = 16383;

// Decodes a WebP file (lossy or lossless, still or the first frame of an animation) into `out`
// (zeroed first): GL_RGBA where the file says it has alpha, otherwise GL_RGB. On any result but
// `ok` no pixel buffer is left to free. Failures are recorded in `failure`: `PATH: <the
// system's reason>` when the file cannot be opened, `"PATH" is not a valid WebP image!` without
// the RIFF and WEBP tags, else `"PATH": <what is wrong>`.
ReadResult readWebPFromFile(const char* path, TexData* out, Failure* failure);

// A WebP file open for decoding, for callers that take its rows as they are decoded.
struct WebPReader;

// Opens the WebP at `path` and reads it up to its picture's size and layout, which `layout`
// receives as readWebPFromFile gives them, without pixels. Results and failures are
// readWebPFromFile's; the reader records its later failures in `failure` too. `path` and
// `failure` must outlive the reader, which names the path in its messages. On `ok` the reader
// is the caller's, for closeWebP.
ReadResult openWebP(const char* path, TexData* layout, Failure* failure, WebPReader** reader);

// Makes readWebPRows give pictures without alpha four bytes a pixel, red, green, blue and 255,
// as OpenGL takes them fastest; before the first row is read.
void widenWebPRows(WebPReader* reader);

// Decodes the next `count` rows, top row first, into `rows` (width * components bytes each, or
// four bytes a pixel once widened), reading the file as far as the decoder needs for them;
// after the last row it reads the rest of the file. False once why is recorded.
bool readWebPRows(WebPReader* reader, unsigned char** rows, int count);

// As readWebPRows, for rows four bytes a pixel (with alpha, or widened), but without a copy:
// points `lowest` at the last of the next `count` rows in the reader's own buffer, each row
// above it `stride` bytes on (packed, bottom row first). They stay there until the reader
// closes, which never reads them again: the caller may write over them or give their pages
// back. False once why is recorded.
bool lendWebPRows(WebPReader* reader, int count, unsigned char** lowest, ptrdiff_t* stride);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False (recorded) when
// memory or the file fails; no buffer is left then.
bool readWebPPicture(WebPReader* reader, TexData* layout);

// How far into its file the reader has read, in bytes, as the reader counts it; callable from
// another thread while the reader decodes, which it never waits for.
long bytesReadWebP(const WebPReader* reader);

// The memory the reader itself holds while it decodes, at most: libwebp decodes into a buffer
// of the whole picture, four bytes a pixel, and an animation's first frame is made on two
// canvases from the whole file.
double decodingBytesWebP(const WebPReader* reader);

// The payload of the file's first XMP chunk, once the reader has read all of it; empty before,
// and in a file without one. Valid while the reader is open; from the thread that reads rows.
std::string_view xmpOfWebP(const WebPReader* reader);

// Releases the reader and closes its file.
void closeWebP(WebPReader* reader);
