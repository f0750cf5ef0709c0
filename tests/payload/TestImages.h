// Small PE images for the payload tool's tests: one resource section built from a list of
// resources, and the real stub's own resources to make a complete, valid layout from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/SetupResources.h"
#include "image/ResourceDirectory.h"

namespace PayloadTests {

using LumivanePayload::ResourceKey;
using Bytes = std::vector<std::uint8_t>;

struct TestResource {
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 1033;
    Bytes bytes;
    std::uint32_t alignment = 0;  // of its data; 0: as pack aligns it
};

// A section beside the resource section, with its contents.
struct TestSection {
    std::string name;
    std::uint32_t characteristics = 0;
    Bytes bytes;
};

constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::uint32_t kSectionOffset = 0x1000;
constexpr std::uint32_t kPeOffset = 0x40;
constexpr std::size_t kOptionalHeaderOffset = kPeOffset + 24;
constexpr std::size_t kSectionTableOffset = kOptionalHeaderOffset + 0xE0;

// A PE32 i386 GUI image with file and section alignment 0x1000 and a correct checksum, laid out
// as a linker does, with each resource's data aligned as pack aligns it (a page for "FILE"): the
// sections <before>, then ".rsrc" holding <resources>, then <after>, each right after the one
// before. Without <before> the resource section is at RVA and file offset 0x1000. A section named
// ".reloc" is entered as the base relocation directory.
Bytes BuildImage(const std::vector<TestResource>& resources,
                 const std::vector<TestSection>& before = {},
                 const std::vector<TestSection>& after = {});

// Writes the checksum of <image> into its header.
void UpdateChecksum(Bytes& image);

// The offset of section <index>'s header in an image from BuildImage.
inline std::size_t SectionHeader(std::size_t index) {
    return kSectionTableOffset + 40 * index;
}

// The demo bootstrapper as pack makes it from the built stub and the demo payload manifest,
// packed once per test process.
std::filesystem::path PackedDemoBootstrapper();

// The icon, version and manifest resources of the built stub.
std::vector<TestResource> StubResources();

// The payload resources, a "FILE" and a "FILENAME" resource a row, with <contents> as the files
// and <names> as their names.
std::vector<TestResource> PayloadResources(const std::vector<Bytes>& contents,
                                           const std::vector<std::string>& names);

// The "SETTING" resource INSTALLER_EXIT_CODE holding <word>, as pack records it.
TestResource InstallerExitCodeResource(const std::string& word = "ignore");

// The demo names, LumivaneInstaller.exe ... VC_redist.x64.exe, one per row (a row the demo
// payload does not name: its resource name and extension).
std::vector<std::string> DemoNames();

// Rows of kSetupPayloadRows by their role, each as its index: the row of <dataResource>, the
// installer's program, the redistributable, the archive (the ".zip" row) and the libraries (the
// ".dll" rows, in table order).
std::size_t PayloadRowIndex(const std::string& dataResource);
std::size_t InstallerRowIndex();
std::size_t RedistributableRowIndex();
std::size_t ArchiveRowIndex();
std::vector<std::size_t> LibraryRowIndices();

// Payload files of the kinds the rows need, of <size> bytes: a Windows image of headers alone
// (no section, so nothing that runs) followed by <fill> bytes up to <size>, at least 328 bytes;
// and a ZIP archive that holds one stored file of <fill> bytes, at least 118 bytes.
enum class ImageKind { kProgram64, kProgram32, kLibrary64 };
Bytes SmallImage(ImageKind kind, std::size_t size, std::uint8_t fill = 0);
Bytes SmallZip(std::size_t size, std::uint8_t fill = 'z');
// The file row <row> of the payload table needs: an x64 program for the installer, a 32-bit
// program for the redistributable, DLLs and the ZIP archive, of <size> bytes; an image's bytes
// after its headers pseudo-random from <seed> when it is not 0.
Bytes PayloadFile(std::size_t row, std::size_t size, std::uint32_t seed = 0);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
std::uint32_t Get32(const Bytes& bytes, std::size_t at);

// What the tool's command line gave: its exit code and what it wrote to each stream.
struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Runs the tool's command line with <arguments>, as its main() does.
ToolRun Tool(const std::vector<std::string>& arguments);
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value);

// Why a test that plants symbolic links is skipped on Windows.
inline constexpr const char* kNoFileLinks =
    "the test plants symbolic links, which Wine does not create (and Windows only with a "
    "privilege)";

// A fresh folder under the test's temporary area, removed by the destructor.
struct TemporaryFolder {
    TemporaryFolder();
    ~TemporaryFolder();
    std::filesystem::path path;
};

}  // namespace PayloadTests
