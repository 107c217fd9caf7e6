#include "photo_sphere.h"

#include "xmp.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

constexpr const char* panoramaNamespace = "http://ns.google.com/photos/1.0/panorama/";

// The fields read, in the order of `fields` below.
enum Field {
    projectionType,
    fullPanoWidth,
    fullPanoHeight,
    croppedWidth,
    croppedHeight,
    croppedLeft,
    croppedTop,
    poseHeading,
    posePitch,
    poseRoll,
    initialHeading,
    initialPitch,
    initialFieldOfView,
    fieldCount
};

constexpr XMPName fields[fieldCount] = {
    {panoramaNamespace, "ProjectionType"},
    {panoramaNamespace, "FullPanoWidthPixels"},
    {panoramaNamespace, "FullPanoHeightPixels"},
    {panoramaNamespace, "CroppedAreaImageWidthPixels"},
    {panoramaNamespace, "CroppedAreaImageHeightPixels"},
    {panoramaNamespace, "CroppedAreaLeftPixels"},
    {panoramaNamespace, "CroppedAreaTopPixels"},
    {panoramaNamespace, "PoseHeadingDegrees"},
    {panoramaNamespace, "PosePitchDegrees"},
    {panoramaNamespace, "PoseRollDegrees"},
    {panoramaNamespace, "InitialViewHeadingDegrees"},
    {panoramaNamespace, "InitialViewPitchDegrees"},
    {panoramaNamespace, "InitialHorizontalFOVDegrees"},
};

// The range an angle must lie in, both ends included, and whether 0 itself is allowed (a field
// of view of nothing is not).
struct AngleRange {
    Field field;
    double lowest;
    double highest;
    bool zeroAllowed;
};

constexpr AngleRange angleRanges[] = {
    {poseHeading, 0, 360, true},   {posePitch, -90, 90, true},
    {poseRoll, -180, 180, true},   {initialHeading, 0, 360, true},
    {initialPitch, -90, 90, true}, {initialFieldOfView, 0, 180, false},
};

// A value as the warning quotes it: short, and with no byte a terminal would act on.
std::string quoted(const std::string& value)
{
    std::string shown = "\"";
    for (size_t i = 0; i < value.size() && i < 40; ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        shown += byte >= 0x20 && byte < 0x7f ? value[i] : '?';
    }
    return shown + (value.size() > 40 ? "...\"" : "\"");
}

std::string_view trimmed(std::string_view text)
{
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The number `text` holds, all of it bar the white space around it; a leading '+' too.
template <typename Number> bool parsedNumber(std::string_view text, Number* number)
{
    text = trimmed(text);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string fieldName(Field field)
{
    return std::string("GPano:") + fields[field].name;
}

// The whole number a field holds, or `fallback` where it is missing; false (with `problem`) for
// anything else.
bool wholeNumber(const std::optional<std::string>* values, Field field, int64_t fallback,
                 int64_t* number, std::string* problem)
{
    if (!values[field]) {
        *number = fallback;
        return true;
    }
    long long parsed = 0;
    if (!parsedNumber(*values[field], &parsed) || parsed > INT32_MAX || parsed < INT32_MIN) {
        *problem = "its " + fieldName(field) + ", " + quoted(*values[field]) +
                   ", is not a whole number of pixels";
        return false;
    }
    *number = parsed;
    return true;
}

// An angle a field holds, where it holds one, within its range; false (with `problem`) for
// anything else.
bool angle(const std::optional<std::string>* values, const AngleRange& range, double* degrees,
           std::string* problem)
{
    const std::optional<std::string>& value = values[range.field];
    if (!value)
        return true;
    if (!parsedNumber(*value, degrees) || !std::isfinite(*degrees)) {
        *problem = "its " + fieldName(range.field) + ", " + quoted(*value) + ", is not a number";
        return false;
    }
    if (*degrees < range.lowest || *degrees > range.highest ||
        (*degrees == 0 && !range.zeroAllowed)) {
        *problem = "its " + fieldName(range.field) + ", " + quoted(*value) + ", is outside " +
                   (range.zeroAllowed ? "" : "above ") + std::to_string(int(range.lowest)) +
                   " to " + std::to_string(int(range.highest));
        return false;
    }
    return true;
}

// Whether a side of `picture` pixels is `cropped` scaled by `scale`, to within the pixel that
// rounding a scaled side may take.
bool scaledSide(int64_t cropped, double scale, int picture)
{
    return std::fabs(double(cropped) * scale - double(picture)) <= 1.0;
}

// The panorama's sizes, missing ones from one another and then from the picture's own, as the
// published defaults have them; false (with `problem`) where they do not hold the picture.
bool placeCrop(const std::optional<std::string>* values, ImageSize size, PhotoSphere* sphere,
               std::string* problem)
{
    int64_t fullWidth = 0, fullHeight = 0, width = 0, height = 0, left = 0, top = 0;
    if (!wholeNumber(values, fullPanoWidth, 0, &fullWidth, problem) ||
        !wholeNumber(values, fullPanoHeight, 0, &fullHeight, problem) ||
        !wholeNumber(values, croppedWidth, values[fullPanoWidth] ? fullWidth : size.width, &width,
                     problem) ||
        !wholeNumber(values, croppedHeight, values[fullPanoHeight] ? fullHeight : size.height,
                     &height, problem) ||
        !wholeNumber(values, croppedLeft, 0, &left, problem) ||
        !wholeNumber(values, croppedTop, 0, &top, problem))
        return false;
    if (!values[fullPanoWidth])
        fullWidth = width;
    if (!values[fullPanoHeight])
        fullHeight = height;
    const std::string crop = std::to_string(width) + "x" + std::to_string(height);
    const std::string full = std::to_string(fullWidth) + "x" + std::to_string(fullHeight);
    if (fullWidth <= 0 || fullHeight <= 0 || width <= 0 || height <= 0) {
        *problem =
            "its photo-sphere panorama, " + full + ", or cropped area, " + crop + ", is empty";
        return false;
    }
    if (left < 0 || top < 0 || left + width > fullWidth || top + height > fullHeight) {
        *problem = "its photo-sphere cropped area, " + crop + " at " + std::to_string(left) + "," +
                   std::to_string(top) + ", lies outside the " + full + " panorama";
        return false;
    }
    const double scale = double(size.width) / double(width);
    if (!scaledSide(height, scale, size.height) ||
        !scaledSide(width, double(size.height) / double(height), size.width)) {
        *problem = "its photo-sphere cropped area, " + crop + ", is not the shape of the " +
                   std::to_string(size.width) + "x" + std::to_string(size.height) + " picture";
        return false;
    }
    sphere->fullWidth = int(fullWidth);
    sphere->fullHeight = int(fullHeight);
    sphere->croppedWidth = int(width);
    sphere->croppedHeight = int(height);
    sphere->croppedLeft = int(left);
    sphere->croppedTop = int(top);
    return true;
}

bool readAngles(const std::optional<std::string>* values, PhotoSphere* sphere, std::string* problem)
{
    double degrees[fieldCount] = {};
    for (const AngleRange& range : angleRanges) {
        if (!angle(values, range, &degrees[range.field], problem))
            return false;
    }
    sphere->poseHeading = float(degrees[poseHeading]);
    sphere->posePitch = float(degrees[posePitch]);
    sphere->poseRoll = float(degrees[poseRoll]);
    sphere->hasInitialHeading = values[initialHeading].has_value();
    sphere->initialHeading = float(degrees[initialHeading]);
    sphere->hasInitialPitch = values[initialPitch].has_value();
    sphere->initialPitch = float(degrees[initialPitch]);
    sphere->hasInitialFieldOfView = values[initialFieldOfView].has_value();
    sphere->initialHorizontalFieldOfView = float(degrees[initialFieldOfView]);
    return true;
}

}  // namespace

PhotoSphere photoSphereFromXMP(std::string_view packets, ImageSize size, std::string* problem)
{
    problem->clear();
    std::optional<std::string> values[fieldCount];
    if (!readXMPProperties(packets, fields, fieldCount, values, problem))
        return {};
    // Other projections (cylindrical, for one) place a picture in ways the viewer does not
    // draw; the picture's size alone places it then, as it does a picture with no metadata.
    if (!values[projectionType] || trimmed(*values[projectionType]) != "equirectangular")
        return {};
    PhotoSphere sphere;
    if (!placeCrop(values, size, &sphere, problem) || !readAngles(values, &sphere, problem))
        return {};
    sphere.present = true;
    return sphere;
}
