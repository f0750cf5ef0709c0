// Small PE images for the payload tool's tests: one resource section built from a list of
// resources, and the real stub's own resources to make a complete, valid layout from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ResourceDirectory.h"

namespace PayloadTests {

using LumivanePayload::ResourceKey;
using Bytes = std::vector<std::uint8_t>;

struct TestResource {
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 1033;
    Bytes bytes;
};

constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::uint32_t kSectionOffset = 0x1000;
constexpr std::uint32_t kPeOffset = 0x40;

// A PE32 i386 GUI image, file alignment 0x1000, whose one section (".rsrc" at RVA and file
// offset 0x1000) holds <resources>.
Bytes BuildImage(const std::vector<TestResource>& resources);

// The icon, version and manifest resources of the built stub.
std::vector<TestResource> StubResources();

// The sixteen payload resources with <contents> as the files and <names> as their names.
std::vector<TestResource> PayloadResources(const std::vector<Bytes>& contents,
                                           const std::vector<std::string>& names);

// The demo names, LumivaneInstaller.exe ... VC_redist.x64.exe, one per row.
std::vector<std::string> DemoNames();

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
std::uint32_t Get32(const Bytes& bytes, std::size_t at);
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value);

// A fresh folder under the test's temporary area, removed by the destructor.
struct TemporaryFolder {
    TemporaryFolder();
    ~TemporaryFolder();
    std::filesystem::path path;
};

}  // namespace PayloadTests
