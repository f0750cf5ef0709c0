// A folder that outputs are written into, opened once and held while they are written: every
// file is looked up, created and renamed relative to the open folder, so that whatever is put in
// place of its path afterwards (a link, another folder) is never written into.
#pragma once

#include <filesystem>
#include <string>

namespace LumivanePayload {

class OutputFolder {
public:
    // What a link standing at the folder's own path does.
    enum class Link {
        kRefuse,  // refused: the folder is one that extract may create itself
        kFollow   // followed once, at the open: the folder the user named for an output
    };
    // What stands under a name in the folder, looked at without following a link.
    enum class Entry { kNone, kRegularFile, kOther };

    // Opens the folder <path>, after creating it and its missing parents when <create>. Throws
    // ToolError (exit code 4) naming <path> when it cannot be created or opened, is not a
    // folder, or (kRefuse) is a link.
    OutputFolder(const std::filesystem::path& path, bool create, Link link);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // What stands under <name> (a plain file name) in the folder now.
    Entry Find(const std::string& name) const;
    // <name> inside the folder, as the user named the folder: for messages only.
    std::filesystem::path Shown(const std::string& name) const {
        return path_ / name;
    }

#ifdef _WIN32
    // The held folder's own path (\\?\ form) and <name> in it: no ancestor of an open folder
    // can be renamed, so this path leads to the held folder while it is held.
    std::wstring Inside(const std::string& name) const;
#else
    int Descriptor() const {
        return descriptor_;
    }
#endif

private:
    std::filesystem::path path_;
#ifdef _WIN32
    void* handle_ = nullptr;
    std::wstring finalPath_;
#else
    int descriptor_ = -1;
#endif
};

}  // namespace LumivanePayload
