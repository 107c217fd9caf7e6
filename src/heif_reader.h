#pragma once

#include "picture.h"

#include <cstddef>

// A HEIF or AVIF file open for decoding: its primary image, grid images assembled, turned and
// mirrored as the file says, as libheif gives it.
struct HEIFReader;

// Opens the HEIF file at `path` (HEVC or AV1 coded) and reads its boxes up to the pixels:
// `layout` receives the primary image's size after its rotation, GL_RGBA with alpha, else
// GL_RGB, 8 bits a channel whatever the file's depth, without pixels. Failures are recorded in
// `failure`: `PATH: <the system's reason>` when the file cannot be read, `"PATH" is not a valid
// HEIF image!` when it is no HEIF file, else `"PATH": <libheif's reason>`. `path` and `failure`
// must outlive the reader, which records its later failures there too. On `ok` the reader is
// the caller's, for closeHEIF.
ReadResult openHEIF(const char* path, TexData* layout, Failure* failure, HEIFReader** reader);

// As openHEIF, for a file named as AVIF: one that is no HEIF file is `not a valid AVIF image!`.
ReadResult openAVIF(const char* path, TexData* layout, Failure* failure, HEIFReader** reader);

// Has readHEIFRows give colour rows four bytes a pixel, the fourth 255, from the first row on:
// libheif decodes them so.
void widenHEIFRows(HEIFReader* reader);

// Gives the next `count` rows, top row first, into `rows` (width * components bytes each, or
// four with widenHEIFRows). The first call decodes the whole picture into libheif's own buffer,
// which the rows are copied from and which is released after the last. False once libheif's
// reason is recorded.
bool readHEIFRows(HEIFReader* reader, unsigned char** rows, int count);

// As readHEIFRows, for rows four bytes a pixel (with alpha, or widened), but without a copy:
// points `lowest` at the last of the next `count` rows in libheif's buffer, each row above it
// `stride` bytes on (top row first, so negative, and padded as libheif aligns its rows). They
// stay there until the reader closes, which never reads them again: the caller may write over
// them or give their pages back. False once libheif's reason is recorded.
bool lendHEIFRows(HEIFReader* reader, int count, unsigned char** lowest, ptrdiff_t* stride);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False (recorded) when
// memory or the file fails; no buffer is left then.
bool readHEIFPicture(HEIFReader* reader, TexData* layout);

// What decoding takes in libheif's own buffers at most, in bytes: the decoded planes, taken as
// full-sized (4:4:4) at the file's depth, beside the 8-bit picture they are converted into,
// four bytes a pixel as the viewer widens it.
double decodingBytesHEIF(const HEIFReader* reader);

// How far into its file the reader has read, in bytes; callable from another thread while the
// reader decodes, which it never waits for.
long bytesReadHEIF(const HEIFReader* reader);

// Releases the reader, libheif's buffers and the file.
void closeHEIF(HEIFReader* reader);

// Decodes a HEIF or AVIF file into `out` (zeroed first), with openHEIF's results and failures.
ReadResult readHEIFFromFile(const char* path, TexData* out, Failure* failure);
