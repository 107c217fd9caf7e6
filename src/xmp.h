#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The most XMP a picture's packets may hold together: far more than any photo-sphere metadata
// needs, yet room for the depth maps and images Google's cameras keep in a JPEG's Extended XMP.
constexpr size_t maxXMPBytes = size_t{8} << 20;

// A simple XMP property: the URI of its namespace, whatever prefix a file names it by, and its
// name within it.
struct XMPName {
    const char* namespaceURI;
    const char* name;
};

// Finds the values of the `count` simple properties `names` in `packets`: one XMP packet, or
// several one after another each ended by a NUL byte (a JPEG's standard and extended parts),
// in either form RDF gives a property: an attribute of the element that describes the
// resource, or an element of its own that holds only text. `values[i]` receives the first
// value found of names[i], and is left empty where no packet holds it. False, with `problem`
// saying why ("its XMP packet is not well-formed XML ..."), where a packet is not well-formed XML,
// declares a document type (XMP never does; entity expansion attacks need one), nests deeper than
// any XMP does, or the packets exceed maxXMPBytes: nothing is then to be taken from them.
bool readXMPProperties(std::string_view packets, const XMPName* names, size_t count,
                       std::optional<std::string>* values, std::string* problem);

// Prints that the picture at `path` is shown without its photo-sphere metadata because of
// `problem`, a clause about the file such as "its XMP packet is not well-formed XML", as one line
// on standard error.
void warnOfXMP(const char* path, const std::string& problem);
