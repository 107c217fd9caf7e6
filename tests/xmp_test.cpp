#include "xmp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace celorama_test {
namespace {

constexpr const char* pano = "http://ns.google.com/photos/1.0/panorama/";
constexpr XMPName wanted[] = {{pano, "ProjectionType"}, {pano, "FullPanoWidthPixels"}};

struct Found {
    bool read = false;
    std::optional<std::string> values[2];
    std::string problem;
};

Found find(std::string_view packets)
{
    Found found;
    found.read = readXMPProperties(packets, wanted, 2, found.values, &found.problem);
    return found;
}

// A packet as writers wrap it, with `body` inside its rdf:RDF element.
std::string packet(const std::string& body)
{
    return "<?xpacket begin='\xef\xbb\xbf' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n" +
           body + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

struct FormCase {
    const char* name;
    std::string packets;
};

class XMPFormTest : public testing::TestWithParam<FormCase> {};

// However RDF gives the properties, and whatever prefix names their namespace, the same values
// come out.
TEST_P(XMPFormTest, FindsBothProperties)
{
    const Found found = find(GetParam().packets);
    ASSERT_TRUE(found.read) << found.problem;
    EXPECT_EQ(found.values[0].value_or("(none)"), "equirectangular");
    EXPECT_EQ(found.values[1].value_or("(none)"), "8000");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, XMPFormTest,
    testing::Values(
        FormCase{"Attributes", packet("<rdf:Description rdf:about='' "
                                      "xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' "
                                      "GPano:ProjectionType='equirectangular' "
                                      "GPano:FullPanoWidthPixels='8000'/>")},
        FormCase{"Elements", packet("<rdf:Description rdf:about='' "
                                    "xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'>"
                                    "<GPano:ProjectionType>equirectangular</GPano:ProjectionType>"
                                    "<GPano:FullPanoWidthPixels>8000</GPano:FullPanoWidthPixels>"
                                    "</rdf:Description>")},
        FormCase{"OtherPrefixAndBothForms",
                 packet("<rdf:Description rdf:about='' "
                        "xmlns:p='http://ns.google.com/photos/1.0/panorama/' "
                        "p:ProjectionType='equirectangular'>"
                        "<p:FullPanoWidthPixels>8000</p:FullPanoWidthPixels>"
                        "</rdf:Description>")},
        FormCase{"DefaultNamespace",
                 packet("<rdf:Description rdf:about=''>"
                        "<ProjectionType xmlns='http://ns.google.com/photos/1.0/panorama/'>"
                        "equirectangular</ProjectionType>"
                        "<FullPanoWidthPixels xmlns='http://ns.google.com/photos/1.0/panorama/'>"
                        "8000</FullPanoWidthPixels></rdf:Description>")},
        // A JPEG's standard part, then its extended part, each ended by a NUL byte.
        FormCase{"SplitOverTwoPackets",
                 packet("<rdf:Description xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' "
                        "GPano:ProjectionType='equirectangular'/>") +
                     std::string(1, '\0') +
                     packet("<rdf:Description xmlns:GPano='http://ns.google.com/photos/1.0/"
                            "panorama/' GPano:FullPanoWidthPixels='8000'/>") +
                     std::string(3, '\0')}),
    [](const auto& param) { return std::string(param.param.name); });

// The same local names in another namespace are someone else's properties.
TEST(XMP, PropertiesOfAnotherNamespaceAreNotTaken)
{
    const Found found =
        find(packet("<rdf:Description xmlns:GPano='http://example.org/not-google/' "
                    "GPano:ProjectionType='equirectangular'><GPano:FullPanoWidthPixels>8000"
                    "</GPano:FullPanoWidthPixels></rdf:Description>"));
    ASSERT_TRUE(found.read) << found.problem;
    EXPECT_FALSE(found.values[0]);
    EXPECT_FALSE(found.values[1]);
}

// A property holding a structure, not text, is no simple value.
TEST(XMP, PropertyHoldingElementsIsNoValue)
{
    const Found found =
        find(packet("<rdf:Description xmlns:GPano='http://ns.google.com/photos/1.0/panorama/'>"
                    "<GPano:ProjectionType><rdf:Bag><rdf:li>equirectangular</rdf:li></rdf:Bag>"
                    "</GPano:ProjectionType></rdf:Description>"));
    ASSERT_TRUE(found.read) << found.problem;
    EXPECT_FALSE(found.values[0]);
}

struct HostileCase {
    const char* name;
    std::string packets;
    const char* problem;  // how the reason starts
};

class XMPHostileTest : public testing::TestWithParam<HostileCase> {};

// Nothing is taken from a damaged or hostile packet, not even what came before the damage, and
// the reason says what is wrong; quickly, in little memory.
TEST_P(XMPHostileTest, GivesNothingAndSaysWhy)
{
    const Found found = find(GetParam().packets);
    EXPECT_FALSE(found.read);
    EXPECT_FALSE(found.values[0]);
    EXPECT_EQ(found.problem.rfind(GetParam().problem, 0), 0u) << found.problem;
}

std::string deeplyNested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

const std::string withProjection =
    "<rdf:Description xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' "
    "GPano:ProjectionType='equirectangular'/>";

INSTANTIATE_TEST_SUITE_P(
    Packets, XMPHostileTest,
    testing::Values(HostileCase{"CutShort", packet(withProjection).substr(0, 300),
                                "its XMP packet is not well-formed XML (unclosed token at line"},
                    HostileCase{"MismatchedTags", packet(withProjection + "</rdf:Description>"),
                                "its XMP packet is not well-formed XML (mismatched tag at line 4)"},
                    HostileCase{"UnboundPrefix", packet("<q:x/>" + withProjection),
                                "its XMP packet is not well-formed XML (unbound prefix at line 4)"},
                    HostileCase{"GoodStandardPartThenBadExtendedOne",
                                packet(withProjection) + std::string(1, '\0') + "<x:xmpmeta",
                                "its XMP packet is not well-formed XML"},
                    HostileCase{"EntityBomb",
                                "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaaaaaaaa'>"
                                "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
                                "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
                                "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
                                "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
                                "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>"
                                "<!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>"
                                "<!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>"
                                "<!ENTITY i '&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'>]>"
                                "<x:xmpmeta xmlns:x='adobe:ns:meta/'>&i;</x:xmpmeta>",
                                "its XMP packet declares a document type"},
                    HostileCase{"ExternalEntity",
                                "<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><x>&e;</x>",
                                "its XMP packet declares a document type"},
                    HostileCase{"DeepNesting", deeplyNested(100000),
                                "its XMP packet nests elements deeper than XMP does"},
                    HostileCase{"Huge", packet(std::string(maxXMPBytes, ' ') + withProjection),
                                "its XMP is larger than 8 MiB"},
                    HostileCase{"NotXMLAtAll", std::string("\xff\xd8\xff\xe1 binary", 10),
                                "its XMP packet is not well-formed XML"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace celorama_test
