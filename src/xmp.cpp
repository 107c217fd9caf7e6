#include "xmp.h"

// expat rather than Exempi: the viewer reads a handful of simple properties, which a small
// streaming parser finds in one pass without building the packet's whole tree, and expat (from
// 2.4 on) also bounds entity expansion itself; Exempi would bring a C++ toolkit of its own for
// writing and serialising XMP, which the viewer never does.
#include <expat.h>

#include <cstdio>
#include <cstring>

namespace {

// RDF nests a few levels (packet, RDF, Description, a structure or array and its items);
// anything much deeper is no XMP, and only costs the parser's stack and memory.
constexpr int maxDepth = 64;

// expat joins an element's namespace URI and its local name with this: no URI holds a space.
constexpr char namespaceSeparator = ' ';

// A property's value may not run on for ever inside one text element.
constexpr size_t maxValueBytes = 4096;

struct Search {
    XML_Parser parser;
    const XMPName* names;
    size_t count;
    std::optional<std::string>* values;
    const char* refusal;  // why parsing was stopped, where it was not expat's own error
    int depth;
    // The wanted property whose element is open, holding text, and at which depth; -1 while
    // none.
    int openProperty;
    int openDepth;
    std::string text;
};

// The property named `qualified` ("URI local", as expat gives namespaced names), or -1.
int propertyOf(const Search& search, const char* qualified)
{
    const char* separator = std::strchr(qualified, namespaceSeparator);
    if (!separator)
        return -1;
    const std::string_view uri(qualified, static_cast<size_t>(separator - qualified));
    const std::string_view local(separator + 1);
    for (size_t i = 0; i < search.count; ++i) {
        if (uri == search.names[i].namespaceURI && local == search.names[i].name)
            return static_cast<int>(i);
    }
    return -1;
}

void keep(Search* search, int property, std::string value)
{
    if (property >= 0 && !search->values[property])
        search->values[property] = std::move(value);
}

void stop(Search* search, const char* why)
{
    search->refusal = why;
    XML_StopParser(search->parser, XML_FALSE);
}

void startElement(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* search = static_cast<Search*>(data);
    if (++search->depth > maxDepth) {
        stop(search, "nests elements deeper than XMP does");
        return;
    }
    // An element inside a property's makes it a structure, not a simple value.
    search->openProperty = propertyOf(*search, name);
    search->openDepth = search->depth;
    search->text.clear();
    for (const XML_Char** attribute = attributes; *attribute; attribute += 2)
        keep(search, propertyOf(*search, attribute[0]), attribute[1]);
}

void endElement(void* data, const XML_Char*)
{
    auto* search = static_cast<Search*>(data);
    if (search->openProperty >= 0 && search->openDepth == search->depth)
        keep(search, search->openProperty, std::move(search->text));
    search->openProperty = -1;
    --search->depth;
}

void characters(void* data, const XML_Char* text, int length)
{
    auto* search = static_cast<Search*>(data);
    if (search->openProperty < 0)
        return;
    if (search->text.size() + static_cast<size_t>(length) > maxValueBytes) {
        search->openProperty = -1;
        return;
    }
    search->text.append(text, static_cast<size_t>(length));
}

void startDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    stop(static_cast<Search*>(data), "declares a document type");
}

// One packet, whose properties fill those of `search` not yet found.
bool readPacket(std::string_view packet, Search* search, std::string* problem)
{
    XML_Parser parser = XML_ParserCreateNS(nullptr, namespaceSeparator);
    if (!parser) {
        *problem = "its XMP packet cannot be parsed: out of memory";
        return false;
    }
    search->parser = parser;
    search->refusal = nullptr;
    search->depth = 0;
    search->openProperty = -1;
    XML_SetUserData(parser, search);
    XML_SetElementHandler(parser, startElement, endElement);
    XML_SetCharacterDataHandler(parser, characters);
    XML_SetStartDoctypeDeclHandler(parser, startDoctype);
    const bool parsed = XML_Parse(parser, packet.data(), static_cast<int>(packet.size()),
                                  XML_TRUE) == XML_STATUS_OK;
    if (!parsed) {
        if (search->refusal)
            *problem = std::string("its XMP packet ") + search->refusal;
        else
            *problem = std::string("its XMP packet is not well-formed XML (") +
                       XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                       std::to_string(XML_GetCurrentLineNumber(parser)) + ")";
    }
    XML_ParserFree(parser);
    return parsed;
}

}  // namespace

bool readXMPProperties(std::string_view packets, const XMPName* names, size_t count,
                       std::optional<std::string>* values, std::string* problem)
{
    for (size_t i = 0; i < count; ++i)
        values[i].reset();
    if (packets.size() > maxXMPBytes) {
        *problem = "its XMP is larger than " + std::to_string(maxXMPBytes >> 20) + " MiB";
        return false;
    }
    Search search{nullptr, names, count, values, nullptr, 0, -1, 0, {}};
    while (!packets.empty()) {
        const size_t end = packets.find('\0');
        // Some writers pad a packet with NUL bytes.
        if (end != 0 && !readPacket(packets.substr(0, end), &search, problem)) {
            for (size_t i = 0; i < count; ++i)
                values[i].reset();
            return false;
        }
        packets.remove_prefix(end == std::string_view::npos ? packets.size() : end + 1);
    }
    return true;
}

void warnOfXMP(const char* path, const std::string& problem)
{
    std::fprintf(stderr, "celorama: \"%s\": %s; shown without its photo-sphere metadata\n", path,
                 problem.c_str());
}
