#pragma once

#include "photo_sphere.h"
#include "picture.h"

// What the decoding thread found in a file's header, and how its pixels will arrive.
struct StreamLayout {
    TexData texture;     // the texture's size, format and components, sides enlarged to powers
                         // of two where the format asks for it; no pixels
    ImageSize stored;    // the picture's own size, as the file stores it
    bool inStrips;       // rows arrive strip by strip as they are decoded; otherwise the whole
                         // picture arrives as one strip once it is decoded
    GLenum stripFormat;  // of the strips' pixels: in strips, 8-bit colour comes four bytes a
                         // pixel (GL_RGBA or GL_BGRA), grey and half floats as the picture
                         // stores them; whole, the texture's own format
    int stripComponents;
    double decodingBytes;  // what the reader's library holds in its own buffers while it
                           // decodes, at most
    PhotoSphere sphere;    // where the picture lies on the sphere, from the metadata its header
                           // holds
};
