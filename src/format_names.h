#pragma once

// The picture formats the viewer reads, by the names users know them by, for the messages that
// list them: the usage text, and the hint for a file that opens as none of them. All but the
// last are joined by commas; a message joins the last with "and" or "or". They live below the
// table that routes to the readers, so that the TGA reader, which words the hint, can name them.
inline constexpr char formatsButTheLast[] =
    "PNG, JPEG, TGA, Radiance HDR, OpenEXR, WebP, HEIF (HEIC)";
inline constexpr char lastFormat[] = "AVIF";
