#pragma once

// What a picture reader returned, recorded and printed, with its pixel buffer copied out and
// freed.

#include "picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace celorama_test {

struct DecodedPicture {
    ReadResult result = ReadResult::failed;
    TexData tex{};  // its pixels pointer is only compared with nullptr; the bytes are below
    std::vector<uint8_t> pixels;
    FailureKind failureKind = FailureKind::none;
    std::string failure;  // the failure's text, as it would be printed without its newline
    std::string printed;  // standard error during the call: warnings alone
};

using PictureReader = ReadResult (*)(const char* path, TexData* out, Failure* failure);

inline DecodedPicture decodePicture(PictureReader reader, const std::string& path)
{
    // Garbage in every field shows a reader that fails to reset its output.
    static unsigned char stale;
    DecodedPicture decoded;
    decoded.tex = {-7, -7, 0xdead, -7, &stale};
    Failure failure;
    testing::internal::CaptureStderr();
    decoded.result = reader(path.c_str(), &decoded.tex, &failure);
    decoded.printed = testing::internal::GetCapturedStderr();
    decoded.failureKind = failure.kind;
    decoded.failure = failure.text;
    // Only a successful read hands over a buffer; after any other a pointer left behind may
    // already be freed, so it is only compared with nullptr.
    if (decoded.result == ReadResult::ok && decoded.tex.pixels && decoded.tex.pixels != &stale) {
        if (decoded.tex.width > 0 && decoded.tex.height > 0 && decoded.tex.components > 0) {
            const size_t size = static_cast<size_t>(decoded.tex.width) *
                                static_cast<size_t>(decoded.tex.height) *
                                static_cast<size_t>(decoded.tex.components);
            decoded.pixels.assign(decoded.tex.pixels, decoded.tex.pixels + size);
        }
        std::free(decoded.tex.pixels);
    }
    return decoded;
}

// Empty when equal; otherwise where the first difference lies, as row (0 = bottom) and column.
inline std::string describeMismatch(const std::vector<uint8_t>& actual,
                                    const std::vector<uint8_t>& expected, int width, int components)
{
    const auto bytes = [](const std::vector<uint8_t>& buffer, size_t at, size_t n) {
        std::string text;
        for (size_t i = at; i < at + n && i < buffer.size(); ++i)
            text += (i == at ? "" : " ") + std::to_string(buffer[i]);
        return "{" + text + "}";
    };
    if (actual.size() != expected.size())
        return std::to_string(actual.size()) + " bytes, expected " +
               std::to_string(expected.size());
    const size_t n = static_cast<size_t>(components);
    const size_t rowBytes = static_cast<size_t>(width) * n;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            const size_t pixel = i - i % n;
            return "row " + std::to_string(i / rowBytes) + " column " +
                   std::to_string(pixel % rowBytes / n) + ": got " + bytes(actual, pixel, n) +
                   ", expected " + bytes(expected, pixel, n);
        }
    }
    return "";
}

// Parameterised tests are named after their case's `name`.
template <typename Case> std::string caseName(const testing::TestParamInfo<Case>& test)
{
    return test.param.name;
}

// Failure messages show a case by its name rather than as raw bytes; bring it into the test
// file's own namespace with `using celorama_test::operator<<;`.
template <typename Case, typename = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& out, const Case& test)
{
    return out << test.name;
}

// What opening a picture file tells of it, its reader closed again at once: a header of any
// size opens without memory taken for its pixels, which only its rows would read.
struct OpenedPicture {
    ReadResult result;
    int width;
    int height;
    std::string failure;
};

template <typename Reader>
OpenedPicture openPicture(ReadResult (*open)(const char*, TexData*, Failure*, Reader**),
                          void (*close)(Reader*), const std::string& path)
{
    TexData layout{};
    Failure failure;
    Reader* reader = nullptr;
    const ReadResult result = open(path.c_str(), &layout, &failure, &reader);
    if (reader)
        close(reader);
    return {result, layout.width, layout.height, failure.text};
}

inline const char* resultName(ReadResult result)
{
    switch (result) {
    case ReadResult::ok:
        return "ok";
    case ReadResult::failed:
        return "failed";
    }
    return "?";
}

inline const char* failureKindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::none:
        return "none";
    case FailureKind::cannotOpen:
        return "cannotOpen";
    case FailureKind::notThisFormat:
        return "notThisFormat";
    case FailureKind::damaged:
        return "damaged";
    case FailureKind::outOfMemory:
        return "outOfMemory";
    case FailureKind::tooLarge:
        return "tooLarge";
    case FailureKind::refusedByOpenGL:
        return "refusedByOpenGL";
    }
    return "?";
}

// Empty when two pictures' bytes are the same size and every one is within `tolerance` of the
// expected one; otherwise what differs first.
inline std::string differenceBeyond(const std::vector<uint8_t>& actual,
                                    const std::vector<uint8_t>& expected, int tolerance)
{
    if (actual.size() != expected.size())
        return std::to_string(actual.size()) + " bytes, expected " +
               std::to_string(expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(int(actual[i]) - int(expected[i])) > tolerance)
            return "byte " + std::to_string(i) + ": " + std::to_string(actual[i]) + ", expected " +
                   std::to_string(expected[i]);
    }
    return "";
}

}  // namespace celorama_test

inline std::ostream& operator<<(std::ostream& out, ReadResult result)
{
    return out << celorama_test::resultName(result);
}

inline std::ostream& operator<<(std::ostream& out, FailureKind kind)
{
    return out << celorama_test::failureKindName(kind);
}
