// The run's own directory: how it is created and held, what the clean-up removes through it, and
// what the next run removes of a killed run's directory.
#include <cwchar>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "install/ExtractedFiles.h"
#include "install/LeftoverRunDirectories.h"
#include "install/PayloadExtraction.h"
#include "install/RunDirectory.h"
#include "services/FileHandles.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::Exists;
using WindowsStandIn::NativeCreates;
using WindowsStandIn::OpenAsAnotherProcess;
using WindowsStandIn::Plant;
using WindowsStandIn::PlantLink;
using WindowsStandIn::standIn;

const std::wstring kAccessList = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const std::wstring kHighLabel = L"S:(ML;OICI;NW;;;HI)";
// What another process of the user asks for to rename or remove a directory.
constexpr DWORD kRenameAccess = DELETE | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Everything below `path`, and `path` itself.
std::map<std::wstring, WindowsStandIn::Entry> Below(const std::wstring& path) {
    std::map<std::wstring, WindowsStandIn::Entry> below;
    for (const auto& [other, entry] : standIn.entries) {
        if (other == path || other.rfind(path + L"/", 0) == 0) {
            below.emplace(other, entry);
        }
    }
    return below;
}

class RunDirectoryTest : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        PlantTemporaryDirectory();
        temporary_ = OpenDirectoryForListing(kTemp);
    }

    void TearDown() override {
        runDirectory_ = RunDirectory();
        temporary_.Close();
        NativeTest::TearDown();
    }

    // Creates the run directory under a new name, below a folder that Windows owns (restart
    // removals allowed); the unpack failure's message, or empty.
    std::wstring Create() {
        try {
            runDirectory_ =
                CreateRunDirectory(kTemp, temporary_.Get(), MakeRunDirectoryName(kTemp));
            runDirectory_.restartRemovalsAllowed = true;
            return L"";
        } catch (const WideException& e) {
            return e.message;
        }
    }

    // Plants `names` in the run directory as the run's own files, listed for the clean-up.
    ExtractedFiles PlantOwnFiles(const std::vector<std::wstring>& names) {
        ExtractedFiles files;
        for (const std::wstring& name : names) {
            Plant(runDirectory_.path + L"/" + name, FILE_ATTRIBUTE_NORMAL, "payload");
            files.push_back(runDirectory_.path + L"/" + name);
        }
        return files;
    }

    void CleanUp(const ExtractedFiles& files) {
        RetryBudget budget = MakeRetryBudget(kRemovalRetryMilliseconds);
        RemoveExtractedFiles(files, runDirectory_, budget);
        RemoveRunDirectory(runDirectory_, temporary_.Get(), budget);
    }

    UniqueHandle temporary_;
    RunDirectory runDirectory_;
};

TEST_F(RunDirectoryTest, CreatedAndHeldInOneCall) {
    ASSERT_EQ(Create(), L"");
    // The name carries every bit the generator gave.
    ASSERT_EQ(standIn.randomBytesGiven.size(), 1u);
    ASSERT_EQ(standIn.randomBytesGiven[0].size(), 8u);
    EXPECT_EQ(runDirectory_.path,
              kTemp + L"/LumivaneSetup-" + HexDigits(standIn.randomBytesGiven[0]));
    EXPECT_EQ(CallCount(L"BCryptGenRandom(null, 8, 0x2)"), 1);
    EXPECT_EQ(CallCount(L"LoadLibraryExW(bcrypt.dll, null, 0x800)"), 1);
    EXPECT_EQ(CallCount(L"FreeLibrary(bcrypt)"), 1);

    // One call creates and opens it, with the access list and held without delete sharing, on
    // the directory itself.
    const std::vector<WindowsStandIn::NativeOpen> creates = NativeCreates();
    ASSERT_EQ(creates.size(), 1u);
    const WindowsStandIn::NativeOpen& create = creates[0];
    EXPECT_EQ(create.path, runDirectory_.path);
    EXPECT_EQ(create.descriptor, kAccessList + kHighLabel);
    EXPECT_EQ(create.shareMode, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // No delete access of its own: a listing of the folder that does not share deleting (the
    // installer's FindFirstFileW under Wine) still works.
    EXPECT_EQ(create.access & DELETE, 0u);
    EXPECT_EQ(create.options & (FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT),
              FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
    EXPECT_TRUE(runDirectory_.handle.IsValid());
    EXPECT_EQ(standIn.openFiles.at(runDirectory_.handle.Get()).path, runDirectory_.path);
    // Kept for the files of the run, which are created with it too, until the removal.
    EXPECT_EQ(static_cast<const wchar_t*>(runDirectory_.security.get()), kAccessList + kHighLabel);
    EXPECT_EQ(CallCount(L"LocalFree(security descriptor)"), 0);

    // While it is held nobody can rename or remove it; once removed it is gone.
    EXPECT_EQ(OpenAsAnotherProcess(runDirectory_.path, kRenameAccess, kShareAll), nullptr);
    const HANDLE listing = OpenAsAnotherProcess(
        runDirectory_.path, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(listing, nullptr);
    CloseHandle(listing);
    CleanUp({});
    EXPECT_FALSE(Exists(runDirectory_.path));
    EXPECT_FALSE(runDirectory_.handle.IsValid());
    EXPECT_EQ(CallCount(L"LocalFree(security descriptor)"), 1);
    EXPECT_TRUE(standIn.restartRemovals.empty());
}

TEST_F(RunDirectoryTest, HighLabelOnlyAtHighIntegrity) {
    struct Case {
        const char* name;
        BOOL read;
        DWORD level;
        std::wstring descriptor;
    };
    const std::vector<Case> cases = {
        {"high", TRUE, 0x3000, kAccessList + kHighLabel},
        {"system", TRUE, 0x4000, kAccessList + kHighLabel},
        {"medium", TRUE, 0x2000, kAccessList},
        {"unreadable", FALSE, 0x3000, kAccessList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        standIn.integrityRead = c.read;
        standIn.integrityLevel = c.level;
        ASSERT_EQ(Create(), L"");
        ASSERT_EQ(NativeCreates().size(), 1u);
        EXPECT_EQ(NativeCreates()[0].descriptor, c.descriptor);
        EXPECT_EQ(CallCount(L"CloseHandle(token)"), 1);
    }
}

TEST_F(RunDirectoryTest, TakenNamesAreRetriedUpToTheBound) {
    standIn.collisionTimes = 15;
    ASSERT_EQ(Create(), L"");
    std::vector<std::wstring> tried;
    for (const auto& create : NativeCreates()) {
        tried.push_back(create.path);
    }
    ASSERT_EQ(tried.size(), 16u);
    EXPECT_EQ(runDirectory_.path, tried.back());
    EXPECT_EQ(std::set<std::wstring>(tried.begin(), tried.end()).size(), 16u);

    TearDown();
    SetUp();
    standIn.collisionTimes = 1000;
    const std::wstring message = Create();
    ASSERT_EQ(NativeCreates().size(), 16u);
    EXPECT_EQ(message, UnpackFailure(NativeCreates().back().path).message);
    EXPECT_EQ(Below(kTemp).size(), 1u);  // nothing was created
}

TEST_F(RunDirectoryTest, OtherFailuresCreateNothing) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::size_t creates;
    };
    const std::vector<Case> cases = {
        {"access denied", [] { standIn.createStatus = static_cast<NTSTATUS>(0xC0000022); }, 1},
        {"no temporary directory", [this] { temporary_.Close(); }, 0},
        {"no NtCreateFile", [] { standIn.hasNtCreateFile = false; }, 0},
        {"no descriptor", [] { standIn.descriptorConverted = FALSE; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.script();
        const std::wstring message = Create();
        EXPECT_EQ(NativeCreates().size(), c.creates);
        // The unpack failure, naming a path in the temporary directory below the run's name.
        const std::wstring unpackFailure = ExpectedTexts::kUnpackFailure;
        const std::size_t path = unpackFailure.find(L"{path}");
        ASSERT_NE(path, std::wstring::npos);
        const std::wstring before = unpackFailure.substr(0, path);
        const std::wstring after = unpackFailure.substr(path + 6);
        EXPECT_EQ(message.rfind(before + kTemp + L"/LumivaneSetup-", 0), 0u) << message;
        EXPECT_TRUE(message.size() >= after.size() &&
                    message.compare(message.size() - after.size(), after.size(), after) == 0)
            << message;
        EXPECT_EQ(Below(kTemp).size(), 1u);
        EXPECT_FALSE(runDirectory_.handle.IsValid());
    }
}

TEST_F(RunDirectoryTest, NoRandomnessNoName) {
    standIn.randomStatus = static_cast<NTSTATUS>(0xC0000001u);
    EXPECT_EQ(Create(), UnpackFailure(kTemp + L"/LumivaneSetup-").message);
    EXPECT_TRUE(NativeCreates().empty());
}

TEST_F(RunDirectoryTest, NameForm) {
    const std::vector<std::pair<std::wstring, bool>> cases = {
        {L"LumivaneSetup-0123456789abcdef", true},
        {L"LumivaneSetup-ffffffffffffffff", true},
        {L"LumivaneSetup-0123456789ABCDEF", false},
        {L"lumivanesetup-0123456789abcdef", false},
        {L"LumivaneSetup-0123456789abcde", false},
        {L"LumivaneSetup-0123456789abcdef0", false},
        {L"LumivaneSetup-0123456789abcdeg", false},
        {L"LumivaneSetup_0123456789abcdef", false},
        {L"xLumivaneSetup-0123456789abcde", false},
        {std::wstring(L"LumivaneSetup-0123456789abcde\0", 30), false},
        {L"LumivaneSetup-", false},
        {L"", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(IsRunDirectoryName(name), expected) << std::string(name.begin(), name.end());
    }
}

TEST_F(RunDirectoryTest, CleanUpRemovesOnlyTheRunsOwnFiles) {
    ASSERT_EQ(Create(), L"");
    const std::wstring run = runDirectory_.path;
    Plant(kTemp + L"/victim.dll", FILE_ATTRIBUTE_NORMAL, "victim");
    Plant(kTemp + L"/victim", FILE_ATTRIBUTE_DIRECTORY);
    Plant(kTemp + L"/victim/inside.dll", FILE_ATTRIBUTE_NORMAL, "inside");
    ExtractedFiles files = PlantOwnFiles({L"a.exe", L"b.dll"});
    // Listed paths that are no longer regular files of the run (replaced, or never its own) and
    // things that are not listed at all.
    Plant(run + L"/dir", FILE_ATTRIBUTE_DIRECTORY);
    Plant(run + L"/dir/inside.dll", FILE_ATTRIBUTE_NORMAL, "i");
    PlantLink(run + L"/filelink.dll", kTemp + L"/victim.dll", false);
    PlantLink(run + L"/dirlink", kTemp + L"/victim", true);
    Plant(run + L"/unlisted.log", FILE_ATTRIBUTE_NORMAL, "u");
    for (const wchar_t* name :
         {L"/gone.dll", L"/dir", L"/filelink.dll", L"/dirlink", L"/dir/inside.dll"}) {
        files.push_back(run + name);
    }
    files.push_back(kTemp + L"/victim.dll");
    files.push_back(kTemp + L"/victim/inside.dll");
    const auto outside = Below(kTemp + L"/victim");

    CleanUp(files);

    EXPECT_FALSE(Exists(run + L"/a.exe"));
    EXPECT_FALSE(Exists(run + L"/b.dll"));
    for (const wchar_t* kept :
         {L"/dir", L"/dir/inside.dll", L"/filelink.dll", L"/dirlink", L"/unlisted.log"}) {
        EXPECT_TRUE(Exists(run + kept)) << std::string(kept, kept + std::wcslen(kept));
    }
    EXPECT_EQ(standIn.entries[kTemp + L"/victim.dll"].bytes, "victim");
    EXPECT_EQ(Below(kTemp + L"/victim").size(), outside.size());
    // Every open of the clean-up was of a name inside the run directory, or of the run directory
    // itself for its removal, and asked for the entry itself, not for where a link leads.
    for (const auto& open : standIn.nativeOpens) {
        if (open.disposition == FILE_OPEN) {
            EXPECT_TRUE(open.path == run || open.path.rfind(run + L"/", 0) == 0)
                << std::string(open.path.begin(), open.path.end());
            EXPECT_NE(open.options & FILE_OPEN_REPARSE_POINT, 0u);
        }
    }
    // What is left is not the run's: the restart could not remove the directory either, so
    // nothing is scheduled, and the next run's sweep takes it.
    EXPECT_TRUE(Exists(run));
    EXPECT_TRUE(standIn.restartRemovals.empty());
    EXPECT_FALSE(runDirectory_.handle.IsValid());
}

// The restart removes only what needs it: a file of the run's still in use, and the directory
// when nothing but such files is left in it. Anything else in it keeps the directory from being
// scheduled, since the restart could not remove it and would only leave a restart pending.
TEST_F(RunDirectoryTest, RestartRemovalsOnlyForWhatNeedsThem) {
    struct Case {
        const char* name;
        bool redistributableRunning;
        std::vector<std::wstring> leftBeside;  // what the installer wrote beside itself
        bool directoryHeld;                    // open elsewhere past the clean-up's bound
        std::vector<std::wstring> scheduled;   // names below the run directory; "" for itself
    };
    const std::vector<Case> cases = {
        {"a file in use alone", true, {}, false, {L"VC_redist.x64.exe", L""}},
        {"a file in use and the installer's log",
         true,
         {L"install.log"},
         false,
         {L"VC_redist.x64.exe"}},
        {"a file in use and a folder", true, {L"logs/"}, false, {L"VC_redist.x64.exe"}},
        {"only the installer's log", false, {L"install.log"}, false, {}},
        {"nothing left", false, {}, false, {}},
        {"the directory held elsewhere, empty", false, {}, true, {L""}},
        {"the directory held elsewhere, with the log", false, {L"install.log"}, true, {}},
        {"held elsewhere, a file in use and the log",
         true,
         {L"install.log"},
         true,
         {L"VC_redist.x64.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(Create(), L"");
        const std::wstring run = runDirectory_.path;
        const ExtractedFiles files = PlantOwnFiles({L"a.exe", L"VC_redist.x64.exe", L"z.zip"});
        standIn.entries[files[1]].runningImage = c.redistributableRunning;
        for (const std::wstring& name : c.leftBeside) {
            if (name.back() == L'/') {
                Plant(run + L"/" + name.substr(0, name.size() - 1), FILE_ATTRIBUTE_DIRECTORY);
            } else {
                Plant(run + L"/" + name, FILE_ATTRIBUTE_NORMAL, "log");
            }
        }
        const HANDLE held =
            c.directoryHeld ? OpenAsAnotherProcess(run, GENERIC_READ, FILE_SHARE_READ) : nullptr;
        CleanUp(files);
        std::vector<std::wstring> expected;
        for (const std::wstring& name : c.scheduled) {
            expected.push_back(name.empty() ? run : run + L"/" + name);
        }
        EXPECT_EQ(standIn.restartRemovals, expected);
        EXPECT_EQ(Exists(run),
                  c.directoryHeld || !c.leftBeside.empty() || c.redistributableRunning);
        if (held != nullptr) {
            CloseHandle(held);
        }
    }
}

// Below an administrator's folder nothing is scheduled, whatever is still in use or held: it all
// stays for the next run's sweep.
TEST_F(RunDirectoryTest, NothingIsScheduledWhereRestartRemovalsAreNotAllowed) {
    for (const bool directoryHeld : {false, true}) {
        SCOPED_TRACE(directoryHeld ? "the directory held elsewhere" : "a file in use");
        TearDown();
        SetUp();
        ASSERT_EQ(Create(), L"");
        runDirectory_.restartRemovalsAllowed = false;
        const std::wstring run = runDirectory_.path;
        const ExtractedFiles files = PlantOwnFiles({L"a.exe", L"VC_redist.x64.exe"});
        standIn.entries[files[1]].runningImage = !directoryHeld;
        const HANDLE held =
            directoryHeld ? OpenAsAnotherProcess(run, GENERIC_READ, FILE_SHARE_READ) : nullptr;
        CleanUp(files);
        EXPECT_TRUE(standIn.restartRemovals.empty());
        EXPECT_EQ(CallCount(L"MoveFileExW(" + files[1] + L", <null>, 0x4)"), 0);
        EXPECT_TRUE(runDirectory_.scheduled.empty());
        EXPECT_FALSE(Exists(files[0]));
        EXPECT_EQ(Exists(files[1]), !directoryHeld);
        EXPECT_TRUE(Exists(run));
        EXPECT_FALSE(runDirectory_.handle.IsValid());
        if (held != nullptr) {
            CloseHandle(held);
        }
    }
}

TEST_F(RunDirectoryTest, FilesInUseAreRemovedAtTheNextRestart) {
    struct Case {
        const char* name;
        std::function<HANDLE(const std::wstring&)> use;
    };
    const std::vector<Case> cases = {
        {"a program still running from it",
         [](const std::wstring& path) {
             standIn.entries[path].runningImage = true;
             return HANDLE{nullptr};
         }},
        {"held open without delete sharing",
         [](const std::wstring& path) {
             return OpenAsAnotherProcess(path, GENERIC_READ, FILE_SHARE_READ);
         }},
        {"its open for deletion refused",
         [](const std::wstring& path) {
             standIn.openFailures[path] = static_cast<NTSTATUS>(0xC0000022);
             return HANDLE{nullptr};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(Create(), L"");
        const ExtractedFiles files = PlantOwnFiles({L"a.exe", L"VC_redist.x64.exe", L"z.zip"});
        const HANDLE held = c.use(files[1]);
        CleanUp(files);
        EXPECT_FALSE(Exists(files[0]));
        EXPECT_TRUE(Exists(files[1]));
        EXPECT_FALSE(Exists(files[2]));
        // The file first, then the directory, the order in which the restart removes them.
        EXPECT_EQ(standIn.restartRemovals,
                  (std::vector<std::wstring>{files[1], runDirectory_.path}));
        if (held != nullptr) {
            CloseHandle(held);
        }
    }
}

// What a scanner holds for a moment is waited for, a few seconds at most for the whole clean-up;
// what is held longer goes at the next restart, and a refusal for another reason is not waited for.
TEST_F(RunDirectoryTest, CleanUpWaitsAWhileForWhatIsHeld) {
    struct Case {
        const char* name;
        std::vector<std::size_t> heldFiles;  // indexes into the three files
        bool directoryHeld;
        std::optional<ULONGLONG> holdFor;  // for good when absent
        bool othersFileInside;             // a file the run did not write keeps it from going
        bool programRunning;               // from the second file: its delete mark is refused
        ULONGLONG mostSlept;
        bool scheduled;
    };
    const ULONGLONG pause = ExpectedTexts::kLongestRetryPause;
    const std::vector<Case> cases = {
        {"one file, a moment", {1}, false, 1500, false, false, 1500 + pause, false},
        {"the directory, a moment", {}, true, 700, false, false, 700 + pause, false},
        {"two files and the directory, a moment",
         {0, 2},
         true,
         2000,
         false,
         false,
         2000 + pause,
         false},
        {"one file, for good",
         {1},
         false,
         std::nullopt,
         false,
         false,
         ExpectedTexts::kRemovalRetryMilliseconds,
         true},
        {"every file and the directory, for good",
         {0, 1, 2},
         true,
         std::nullopt,
         false,
         false,
         ExpectedTexts::kRemovalRetryMilliseconds,
         true},
        {"not empty: no wait, nothing scheduled", {}, false, std::nullopt, true, false, 0, false},
        {"a program running from a file: no wait", {}, false, std::nullopt, false, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(Create(), L"");
        const ExtractedFiles files = PlantOwnFiles({L"a.exe", L"VC_redist.x64.exe", L"z.zip"});
        if (c.othersFileInside) {
            Plant(runDirectory_.path + L"/other.txt", FILE_ATTRIBUTE_NORMAL, "not the run's");
        }
        standIn.entries[files[1]].runningImage = c.programRunning;
        std::vector<HANDLE> held;
        for (const std::size_t index : c.heldFiles) {
            held.push_back(OpenAsAnotherProcess(files[index], GENERIC_READ, 0));
        }
        if (c.directoryHeld) {
            held.push_back(OpenAsAnotherProcess(runDirectory_.path, GENERIC_READ, FILE_SHARE_READ));
        }
        const auto letGo = [&held] {
            for (const HANDLE handle : held) {
                CloseHandle(handle);
            }
            held.clear();
        };
        const ULONGLONG start = standIn.tickCount;
        standIn.afterSleep = [&](ULONGLONG now) {
            if (c.holdFor && now >= start + *c.holdFor) {
                letGo();
            }
        };
        const std::wstring directory = runDirectory_.path;
        CleanUp(files);
        standIn.afterSleep = nullptr;
        letGo();
        const ULONGLONG slept =
            std::accumulate(standIn.sleeps.begin(), standIn.sleeps.end(), ULONGLONG{0});
        EXPECT_LE(slept, c.mostSlept);
        if (c.holdFor) {
            EXPECT_GE(slept, *c.holdFor);
            EXPECT_FALSE(Exists(directory));
        }
        EXPECT_EQ(!standIn.restartRemovals.empty(), c.scheduled);
        if (c.scheduled && c.mostSlept != 0) {
            EXPECT_EQ(slept, ExpectedTexts::kRemovalRetryMilliseconds);
            for (const std::size_t index : c.heldFiles) {
                EXPECT_TRUE(Exists(files[index]));
            }
        }
    }
}

// Windows refuses to rename a directory held without delete sharing, and any folder above an open
// handle: so nothing on the run directory's path can be moved while the run holds it.
TEST_F(RunDirectoryTest, NothingOnItsPathCanBeRenamedWhileItIsHeld) {
    ASSERT_EQ(Create(), L"");
    const std::wstring run = runDirectory_.path;
    const ExtractedFiles files = PlantOwnFiles({L"a.exe"});
    EXPECT_FALSE(WindowsStandIn::RenameAsAnotherProcess(run, kTemp + L"/moved"));
    EXPECT_FALSE(WindowsStandIn::RenameAsAnotherProcess(kTemp, kTemp + L"-moved"));
    EXPECT_TRUE(Exists(files[0]));
    CleanUp(files);
    temporary_.Close();
    // Nothing held any more: the same renames work.
    EXPECT_TRUE(WindowsStandIn::RenameAsAnotherProcess(kTemp, kTemp + L"-moved"));
}

// The access list leaves an unelevated process of the user nothing: it can neither write to nor
// remove the directory or a file inside it, nor even read them, while administrators can.
TEST_F(RunDirectoryTest, TheUserCanDoNothingInIt) {
    ASSERT_EQ(Create(), L"");
    const ExtractedFiles files = PlantOwnFiles({L"a.exe", L"b.dll"});
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (const std::wstring& path : {runDirectory_.path, files[0], files[1]}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        for (const DWORD access : {DWORD{GENERIC_WRITE}, DWORD{DELETE}, DWORD{FILE_APPEND_DATA},
                                   DWORD{GENERIC_READ}, DWORD{FILE_LIST_DIRECTORY}}) {
            EXPECT_EQ(WindowsStandIn::OpenAsTheUser(path, access, kShare), nullptr) << access;
        }
        const HANDLE administrator = OpenAsAnotherProcess(path, GENERIC_READ, kShare);
        EXPECT_NE(administrator, nullptr);
        CloseHandle(administrator);
    }
    // The user's own folder, which carries no such list, is the user's to change.
    const HANDLE own = WindowsStandIn::OpenAsTheUser(kTemp, GENERIC_WRITE, kShare);
    EXPECT_NE(own, nullptr);
    CloseHandle(own);
    CleanUp(files);
}

// A temporary folder on a share: its final path comes back as \\?\UNC\server\share\..., which
// names the same folder as \\server\share\...
TEST_F(RunDirectoryTest, FolderOnAShareKeepsItsPath) {
    const std::wstring share = L"\\\\server\\share\\Temp";
    Plant(share, FILE_ATTRIBUTE_DIRECTORY);
    UniqueHandle folder = OpenDirectoryForListing(share);
    ASSERT_TRUE(folder.IsValid());
    EXPECT_EQ(ReadFinalPath(folder.Get()), std::optional<std::wstring>(share));
    RunDirectory created = CreateRunDirectory(share, folder.Get(), MakeRunDirectoryName(share));
    EXPECT_EQ(created.path, share + L"/" + created.name);
    RetryBudget budget = MakeRetryBudget(0);
    RemoveRunDirectory(created, folder.Get(), budget);
    EXPECT_FALSE(Exists(share + L"/" + created.name));
}

// A directory that is gone by the time it is opened for its removal is not waited for: nothing
// is in use, and nothing is left to schedule.
TEST_F(RunDirectoryTest, DirectoryGoneBeforeItsRemovalIsNotWaitedFor) {
    ASSERT_EQ(Create(), L"");
    const std::wstring run = runDirectory_.path;
    standIn.afterClose = [&run](const std::wstring& path) {
        if (path == run) {
            WindowsStandIn::Remove(run);
        }
    };
    CleanUp({});
    standIn.afterClose = nullptr;
    EXPECT_TRUE(standIn.sleeps.empty());
    EXPECT_TRUE(standIn.restartRemovals.empty());
    EXPECT_FALSE(Exists(run));
}

TEST_F(RunDirectoryTest, CleanUpWithoutADirectoryDoesNothing) {
    standIn.calls.clear();
    CleanUp({kTemp + L"/x.dll"});
    EXPECT_TRUE(standIn.calls.empty());
}

// A run directory that someone else holds open when the run ends goes at the next restart; one that
// another directory has replaced, and that is held, is never scheduled.
TEST_F(RunDirectoryTest, DirectoryHeldElsewhereAtTheEnd) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced and held" : "held");
        TearDown();
        SetUp();
        ASSERT_EQ(Create(), L"");
        const std::wstring run = runDirectory_.path;
        HANDLE other = nullptr;
        standIn.afterClose = [&](const std::wstring& path) {
            if (path == run && other == nullptr) {
                if (replaced) {
                    Plant(run, FILE_ATTRIBUTE_DIRECTORY);
                }
                other = OpenAsAnotherProcess(run, GENERIC_READ, FILE_SHARE_READ);
            }
        };
        CleanUp({});
        standIn.afterClose = nullptr;
        ASSERT_NE(other, nullptr);
        CloseHandle(other);
        EXPECT_TRUE(Exists(run));
        EXPECT_EQ(standIn.restartRemovals,
                  replaced ? std::vector<std::wstring>{} : std::vector<std::wstring>{run});
    }
}

// The path the run uses for its directory is the directory's own: where the temporary directory
// is reached through a link, what the link points to, so that pointing it elsewhere later changes
// nothing.
TEST_F(RunDirectoryTest, TemporaryDirectoryThroughALink) {
    const std::wstring real = L"C:\\Users\\Tester\\real";
    const std::wstring link = L"C:\\Users\\Tester\\link\\";
    Plant(real, FILE_ATTRIBUTE_DIRECTORY);
    PlantLink(link, real, true);
    temporary_ = OpenDirectoryForListing(link);
    runDirectory_ = CreateRunDirectory(link, temporary_.Get(), MakeRunDirectoryName(link));
    EXPECT_EQ(runDirectory_.path, real + L"/" + runDirectory_.name);
    EXPECT_TRUE(Exists(runDirectory_.path));
    // Without a link the path stays as it was built, "\\/" and all.
    TearDown();
    SetUp();
    ASSERT_EQ(Create(), L"");
    EXPECT_EQ(runDirectory_.path, kTemp + L"/" + runDirectory_.name);
}

TEST_F(RunDirectoryTest, SamePathAsWindowsComparesThem) {
    const std::vector<std::tuple<std::wstring, std::wstring, bool>> cases = {
        {L"C:\\Temp\\/LumivaneSetup-1", L"C:\\Temp\\LumivaneSetup-1", true},
        {L"c:\\temp\\lumivanesetup-1", L"C:\\Temp\\LumivaneSetup-1", true},
        {L"C:\\Temp\\", L"C:\\Temp", true},
        {L"\\\\server\\share\\x", L"\\\\server\\share\\x", true},
        {L"\\\\server\\share\\x", L"\\server\\share\\x", false},
        {L"C:\\Temp\\a", L"C:\\Temp\\b", false},
        {L"C:\\Temp\\ab", L"C:\\Temp\\a", false},
        {L"C:\\PROGRA~1", L"C:\\Program Files", false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(IsSamePath(a, b), same) << std::string(a.begin(), a.end());
    }
}

// Between the close of the held handle and the open for deletion, the name may come to mean
// something else; that is never removed.
TEST_F(RunDirectoryTest, DirectoryPutInItsPlaceIsNotRemoved) {
    ASSERT_EQ(Create(), L"");
    const std::wstring run = runDirectory_.path;
    bool swapped = false;
    standIn.afterClose = [&run, &swapped](const std::wstring& path) {
        if (path == run && !swapped) {
            swapped = true;
            Plant(run, FILE_ATTRIBUTE_DIRECTORY);  // another directory under the same name
        }
    };
    CleanUp({});
    standIn.afterClose = nullptr;
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(Exists(run));
    EXPECT_FALSE(standIn.entries[run].deletePending);
    EXPECT_TRUE(standIn.restartRemovals.empty());
}

// What killed runs left: one directory per case, planted under `name` in the temporary
// directory, and whether the sweep removes it.
struct LeftoverCase {
    const char* what;
    std::wstring name;
    std::function<void(const std::wstring& path)> plant;
    bool removed;
};

const std::wstring kLeftover = L"LumivaneSetup-0123456789abcdef";

void PlantKilledRun(const std::wstring& path) {
    Plant(path, FILE_ATTRIBUTE_DIRECTORY);
    for (const wchar_t* name : {L"LumivaneInstaller.exe", L"Core.dll", L"Image.dll", L"Archive.zip",
                                L"VC_redist.x64.exe", L"installer.log"}) {
        Plant(path + L"/" + name, FILE_ATTRIBUTE_NORMAL, "left");
    }
}

using LeftoverTest = RunDirectoryTest;

TEST_F(LeftoverTest, OnlyKilledRunsDirectoriesGo) {
    const std::vector<LeftoverCase> cases = {
        {"killed run", kLeftover, PlantKilledRun, true},
        {"empty", kLeftover, [](const std::wstring& p) { Plant(p, FILE_ATTRIBUTE_DIRECTORY); },
         true},
        {"read-only files", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             standIn.entries[p + L"/Core.dll"].attributes = FILE_ATTRIBUTE_READONLY;
         },
         true},
        {"only the plain delete mark (before Windows 10 1809)", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             Plant(p + L"/logs", FILE_ATTRIBUTE_DIRECTORY);
             Plant(p + L"/logs/setup.log", FILE_ATTRIBUTE_NORMAL, "log");
             standIn.hasDispositionEx = false;
         },
         true},
        {"read-only files, the attribute not to be ignored (before Windows 10 1809)", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             standIn.entries[p + L"/Core.dll"].attributes = FILE_ATTRIBUTE_READONLY;
             standIn.hasDispositionEx = false;
         },
         false},
        {"swapped for a link to a folder after the listing", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             PlantKilledRun(kTemp + L"/victim");
             standIn.beforeNativeOpen = [p](const std::wstring& opened) {
                 if (opened == p && !Exists(kTemp + L"/moved")) {
                     // Renamed away (nothing holds it yet), and a link put under its name.
                     EXPECT_TRUE(WindowsStandIn::RenameAsAnotherProcess(p, kTemp + L"/moved"));
                     PlantLink(p, kTemp + L"/victim", true);
                 }
             };
         },
         false},
        {"a file swapped for a link after the listing", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             Plant(kTemp + L"/victim.dll", FILE_ATTRIBUTE_NORMAL, "victim");
             standIn.beforeNativeOpen = [p](const std::wstring& opened) {
                 if (opened == p + L"/Image.dll") {
                     PlantLink(opened, kTemp + L"/victim.dll", false);
                 }
             };
         },
         false},
        {"upper-case digits", L"LumivaneSetup-0123456789ABCDEF", PlantKilledRun, false},
        {"15 digits", L"LumivaneSetup-0123456789abcde", PlantKilledRun, false},
        {"other prefix", L"LumivaneSetupX0123456789abcdef", PlantKilledRun, false},
        {"a file of the form", kLeftover,
         [](const std::wstring& p) { Plant(p, FILE_ATTRIBUTE_NORMAL, "file"); }, false},
        {"a link to a folder", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(kTemp + L"/victim");
             PlantLink(p, kTemp + L"/victim", true);
         },
         false},
        {"subdirectories inside, files in them", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             Plant(p + L"/logs", FILE_ATTRIBUTE_DIRECTORY);
             Plant(p + L"/logs/setup.log", FILE_ATTRIBUTE_NORMAL, "log");
             Plant(p + L"/logs/empty", FILE_ATTRIBUTE_DIRECTORY);
             Plant(p + L"/logs/deeper", FILE_ATTRIBUTE_DIRECTORY);
             Plant(p + L"/logs/deeper/trace.etl", FILE_ATTRIBUTE_NORMAL, "trace");
         },
         true},
        {"a link in a subdirectory", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             PlantKilledRun(kTemp + L"/victim");
             Plant(p + L"/logs", FILE_ATTRIBUTE_DIRECTORY);
             Plant(p + L"/logs/setup.log", FILE_ATTRIBUTE_NORMAL, "log");
             PlantLink(p + L"/logs/junction", kTemp + L"/victim", true);
         },
         false},
        {"a subdirectory swapped for a link after the listing", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             PlantKilledRun(kTemp + L"/victim");
             Plant(p + L"/logs", FILE_ATTRIBUTE_DIRECTORY);
             standIn.beforeNativeOpen = [p](const std::wstring& opened) {
                 if (opened == p + L"/logs") {
                     standIn.entries.erase(opened);
                     PlantLink(opened, kTemp + L"/victim", true);
                 }
             };
         },
         false},
        {"subdirectories deeper than the sweep goes", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             std::wstring deep = p;
             for (unsigned level = 0; level <= ExpectedTexts::kSweepDeepestLevel; ++level) {
                 deep += L"/d";
                 Plant(deep, FILE_ATTRIBUTE_DIRECTORY);
             }
         },
         false},
        {"a link inside", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             Plant(kTemp + L"/victim.dll", FILE_ATTRIBUTE_NORMAL, "victim");
             PlantLink(p + L"/link.dll", kTemp + L"/victim.dll", false);
         },
         false},
        {"its installer still running", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             standIn.entries[p + L"/VC_redist.x64.exe"].runningImage = true;
         },
         false},
        {"a file held without delete sharing", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             OpenAsAnotherProcess(p + L"/installer.log", GENERIC_WRITE, FILE_SHARE_READ);
         },
         false},
        {"held by a live run", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             OpenAsAnotherProcess(p, DELETE | FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
         },
         false},
        {"not directly in the temporary directory", L"nested",
         [](const std::wstring& p) {
             Plant(p, FILE_ATTRIBUTE_DIRECTORY);
             PlantKilledRun(p + L"/" + kLeftover);
         },
         false},
        // A run whose redistributable was still running at its end left it and its directory to
        // the restart. Removed now, the name would be free until then for anyone who may create
        // folders in the temporary directory (Users may in C:\Windows\Temp), and a link put
        // there would take the restart's removals, which run as SYSTEM, wherever it points.
        {"its file and itself still to be removed at the next restart", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             standIn.restartRemovals = {p + L"/VC_redist.x64.exe", p};
         },
         false},
        {"a file in it still to be removed at the next restart", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             standIn.restartRemovals = {kTemp + L"/other.tmp", p + L"/VC_redist.x64.exe"};
         },
         false},
        {"only itself still to be removed at the next restart", kLeftover,
         [](const std::wstring& p) {
             Plant(p, FILE_ATTRIBUTE_DIRECTORY);
             standIn.restartRemovals = {p};
         },
         false},
        {"another run's directory to be removed at the next restart", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             const std::wstring other = kTemp + L"/LumivaneSetup-0123456789abcdee";
             standIn.restartRemovals = {other + L"/VC_redist.x64.exe", other, p + L"-old"};
         },
         true},
        {"the removals at the next restart cannot be read", kLeftover,
         [](const std::wstring& p) {
             PlantKilledRun(p);
             standIn.pendingRenamesReadable = false;
         },
         false},
    };
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Plant(kTemp + L"/unrelated.txt", FILE_ATTRIBUTE_NORMAL, "someone else's");
        const std::wstring path = kTemp + L"/" + c.name;
        c.plant(path);
        // What the leftover's and the victims' entries hold now, or just after the swap.
        auto before = standIn.entries;
        if (standIn.beforeNativeOpen) {
            const auto swap = standIn.beforeNativeOpen;
            auto saved = standIn.entries;
            swap(path);
            swap(path + L"/Image.dll");
            before = standIn.entries;
            standIn.entries = saved;
        }
        const std::size_t openBefore = standIn.openFiles.size();
        const std::vector<std::wstring> pendingBefore = standIn.restartRemovals;

        RemoveLeftoverRunDirectories(temporary_.Get());

        if (c.removed) {
            EXPECT_TRUE(Below(path).empty());
        } else {
            for (const auto& [other, entry] : before) {
                ASSERT_TRUE(Exists(other)) << std::string(other.begin(), other.end());
                EXPECT_EQ(standIn.entries[other].bytes, entry.bytes);
                EXPECT_FALSE(standIn.entries[other].deletePending);
            }
        }
        EXPECT_EQ(standIn.entries[kTemp + L"/unrelated.txt"].bytes, "someone else's");
        EXPECT_EQ(standIn.restartRemovals, pendingBefore);
        standIn.beforeNativeOpen = nullptr;
        // The sweep closes every handle it opened; what another process holds stays open.
        EXPECT_EQ(standIn.openFiles.size(), openBefore);
        for (auto open = standIn.openFiles.begin(); open != standIn.openFiles.end();) {
            open =
                open->first == temporary_.Get() ? std::next(open) : standIn.openFiles.erase(open);
        }
    }
}

TEST_F(LeftoverTest, MarksAreTakenBackWhenOneFileCannotGo) {
    const std::wstring path = kTemp + L"/" + kLeftover;
    PlantKilledRun(path);
    standIn.entries[path + L"/installer.log"].runningImage = true;
    RemoveLeftoverRunDirectories(temporary_.Get());
    // The files before the one in use were marked, then unmarked; none is gone.
    EXPECT_GT(CallCount(L"SetFileInformationByHandle(" + path + L"/Archive.zip, keep)"), 0);
    EXPECT_EQ(Below(path).size(), 7u);
    EXPECT_EQ(CallCount(L"SetFileInformationByHandle(" + path + L", delete)"), 0);
}

TEST_F(LeftoverTest, NothingCanBeRenamedWhileTheSweepHoldsIt) {
    const std::wstring path = kTemp + L"/" + kLeftover;
    PlantKilledRun(path);
    std::vector<std::wstring> movable;
    standIn.beforeNativeOpen = [&](const std::wstring& opened) {
        // While it marks the last file, the leftover and the files marked so far are held.
        if (opened == path + L"/installer.log") {
            for (const std::wstring& held : {path, path + L"/Archive.zip", path + L"/Core.dll"}) {
                const HANDLE other = OpenAsAnotherProcess(held, kRenameAccess, kShareAll);
                if (other != nullptr) {
                    movable.push_back(held);
                    CloseHandle(other);
                }
            }
        }
    };
    RemoveLeftoverRunDirectories(temporary_.Get());
    standIn.beforeNativeOpen = nullptr;
    EXPECT_TRUE(movable.empty()) << std::string(movable[0].begin(), movable[0].end());
    EXPECT_FALSE(Exists(path));
}

TEST_F(LeftoverTest, SeveralLeftoversAndALiveRun) {
    // Two killed runs, and this process's own run created afterwards: the sweep happens before.
    const std::wstring first = kTemp + L"/LumivaneSetup-00000000000000a1";
    const std::wstring second = kTemp + L"/LumivaneSetup-00000000000000b2";
    PlantKilledRun(first);
    PlantKilledRun(second);
    ASSERT_EQ(Create(), L"");
    const ExtractedFiles own = PlantOwnFiles({L"a.exe"});
    RemoveLeftoverRunDirectories(temporary_.Get());
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(Exists(own[0]));  // held by its handle: a live run is never disturbed
    CleanUp(own);
    EXPECT_EQ(Below(kTemp).size(), 1u);
}

// A look-alike that cannot be swept: a link inside, to a file outside.
void PlantUnsweepable(const std::wstring& path) {
    PlantKilledRun(path);
    if (!Exists(kTemp + L"/victim.dll")) {
        Plant(kTemp + L"/victim.dll", FILE_ATTRIBUTE_NORMAL, "victim");
    }
    PlantLink(path + L"/link.dll", kTemp + L"/victim.dll", false);
}

// The name of the `index`-th leftover: LumivaneSetup- and 16 digits.
std::wstring LeftoverName(unsigned index) {
    std::wstring digits = std::to_wstring(index);
    return L"LumivaneSetup-" + std::wstring(16 - digits.size(), L'0') + digits;
}

// The leftovers a sweep opened for deletion directly in the temporary directory.
std::set<std::wstring> LeftoversOpened() {
    std::set<std::wstring> opened;
    for (const auto& open : standIn.nativeOpens) {
        const std::wstring name = open.path.substr(std::min(open.path.size(), kTemp.size() + 1));
        if (open.path.rfind(kTemp + L"/", 0) == 0 && IsRunDirectoryName(name) &&
            (open.access & DELETE) != 0) {
            opened.insert(name);
        }
    }
    return opened;
}

// The file system is asked for names of the run directory's form only; nothing else it holds is
// ever returned to the sweep, however much there is. With no more leftovers than one run
// examines, no randomness is needed.
TEST_F(LeftoverTest, AsksOnlyForNamesOfTheRunDirectoryForm) {
    for (int i = 0; i < 40; ++i) {
        Plant(kTemp + L"/unrelated-" + std::to_wstring(i) + L".tmp", FILE_ATTRIBUTE_NORMAL, "x");
        Plant(kTemp + L"/folder-" + std::to_wstring(i), FILE_ATTRIBUTE_DIRECTORY);
    }
    Plant(kTemp + L"/LumivaneSetup-notarun", FILE_ATTRIBUTE_DIRECTORY);
    PlantKilledRun(kTemp + L"/" + LeftoverName(1));
    PlantKilledRun(kTemp + L"/" + LeftoverName(2));
    RemoveLeftoverRunDirectories(temporary_.Get());
    EXPECT_FALSE(Exists(kTemp + L"/" + LeftoverName(1)));
    EXPECT_FALSE(Exists(kTemp + L"/" + LeftoverName(2)));
    EXPECT_TRUE(Exists(kTemp + L"/LumivaneSetup-notarun"));
    EXPECT_EQ(CallCount(L"NtQueryDirectoryFile(" + kTemp + L", LumivaneSetup-*, 1)"), 1);
    std::vector<std::wstring> listedInTemporary;
    for (const auto& [directory, name] : standIn.namesListed) {
        if (directory == kTemp) {
            listedInTemporary.push_back(name);
        }
    }
    EXPECT_EQ(listedInTemporary, (std::vector<std::wstring>{LeftoverName(1), LeftoverName(2),
                                                            L"LumivaneSetup-notarun"}));
    EXPECT_TRUE(standIn.randomBytesGiven.empty());
}

// One run examines at most its bound of leftovers, chosen at random anew by every run: look-alikes
// that cannot be swept, however many and whatever their names (here all before the leftover in the
// file system's order), delay a leftover's sweep but never keep it for good.
TEST_F(LeftoverTest, AtMostEightLeftoversPerRunChosenAtRandom) {
    for (unsigned i = 1; i <= 30; ++i) {
        PlantUnsweepable(kTemp + L"/" + LeftoverName(i));
    }
    const std::wstring leftover = kTemp + L"/LumivaneSetup-ffffffffffffffff";
    PlantKilledRun(leftover);
    int runs = 0;
    std::set<std::wstring> examinedOverall;
    while (Exists(leftover) && runs < 40) {
        ++runs;
        standIn.nativeOpens.clear();
        RemoveLeftoverRunDirectories(temporary_.Get());
        const std::set<std::wstring> examined = LeftoversOpened();
        EXPECT_EQ(examined.size(), ExpectedTexts::kSweepMostLeftovers) << "run " << runs;
        examinedOverall.insert(examined.begin(), examined.end());
    }
    EXPECT_FALSE(Exists(leftover)) << "not swept in " << runs << " runs";
    EXPECT_GT(runs, 1);
    // Randomness from the system's generator, once per run; every look-alike is still whole.
    EXPECT_EQ(standIn.randomBytesGiven.size(), static_cast<std::size_t>(runs));
    EXPECT_GT(examinedOverall.size(), ExpectedTexts::kSweepMostLeftovers);
    for (unsigned i = 1; i <= 30; ++i) {
        EXPECT_EQ(Below(kTemp + L"/" + LeftoverName(i)).size(), 8u) << i;
    }
}

// Each leftover has bounds of its own, on its entries and its time: one beyond them is left whole,
// and the next is examined within its own.
TEST_F(LeftoverTest, EachLeftoverWithinItsOwnBounds) {
    struct Case {
        const char* name;
        std::size_t files;  // in a subdirectory, besides the killed run's six
        DWORD openTakes;    // what each open costs on the clock, in ms
        bool removed;
    };
    // About fifteen opens fill a leftover's time: the leftover, the killed run's six, the
    // subdirectory and its files, one open each.
    const DWORD perOpen = static_cast<DWORD>(ExpectedTexts::kSweepMostMilliseconds / 15);
    const std::vector<Case> cases = {
        {"the most entries", ExpectedTexts::kSweepMostEntries - 7, 0, true},
        {"one entry more", ExpectedTexts::kSweepMostEntries + 1 - 7, 0, false},
        {"within its time", 6, perOpen, true},
        {"past its time", 12, perOpen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::wstring first = kTemp + L"/" + LeftoverName(1);
        PlantKilledRun(first);
        Plant(first + L"/logs", FILE_ATTRIBUTE_DIRECTORY);
        for (std::size_t i = 0; i < c.files; ++i) {
            Plant(first + L"/logs/" + std::to_wstring(i) + L".log", FILE_ATTRIBUTE_NORMAL, "l");
        }
        const std::wstring second = kTemp + L"/" + LeftoverName(2);
        Plant(second, FILE_ATTRIBUTE_DIRECTORY);
        Plant(second + L"/a.exe", FILE_ATTRIBUTE_NORMAL, "a");
        const std::size_t before = Below(first).size();
        standIn.openTakes = c.openTakes;
        RemoveLeftoverRunDirectories(temporary_.Get());
        if (c.removed) {
            EXPECT_FALSE(Exists(first));
        } else {
            EXPECT_EQ(Below(first).size(), before);
            for (const auto& [path, entry] : Below(first)) {
                EXPECT_FALSE(entry.deletePending) << std::string(path.begin(), path.end());
            }
        }
        EXPECT_FALSE(Exists(second));
        EXPECT_EQ(standIn.openFiles.size(), 1u);  // the temporary directory's own
    }
}

// No open of the sweep waits for an opportunistic lock, which anyone may hold on what they can
// open, as long as they like: an entry whose lock is being broken leaves its leftover whole for a
// later run, the handle closed, and the sweep goes on with the next.
TEST_F(LeftoverTest, NoOpenWaitsForAnOplock) {
    for (const wchar_t* locked : {L"", L"/installer.log"}) {
        SCOPED_TRACE(*locked == L'\0' ? "the leftover itself" : "a file in it");
        TearDown();
        SetUp();
        const std::wstring first = kTemp + L"/" + LeftoverName(1);
        const std::wstring second = kTemp + L"/" + LeftoverName(2);
        PlantKilledRun(first);
        PlantKilledRun(second);
        standIn.oplocked.insert(first + locked);
        RemoveLeftoverRunDirectories(temporary_.Get());
        EXPECT_EQ(standIn.oplockWaits, 0);
        EXPECT_EQ(Below(first).size(), 7u);
        for (const auto& [path, entry] : Below(first)) {
            EXPECT_FALSE(entry.deletePending) << std::string(path.begin(), path.end());
        }
        EXPECT_FALSE(Exists(second));
        EXPECT_EQ(standIn.openFiles.size(), 1u);
        for (const auto& open : standIn.nativeOpens) {
            EXPECT_NE(open.options & kFileCompleteIfOplocked, 0u)
                << std::string(open.path.begin(), open.path.end());
        }
    }
}

// The removals pending at the next restart are read once for the whole sweep, however many
// leftovers it examines, and still keep each leftover that they run through.
TEST_F(LeftoverTest, PendingRestartPathsAreReadOnce) {
    for (unsigned i = 1; i <= 5; ++i) {
        PlantKilledRun(kTemp + L"/" + LeftoverName(i));
    }
    const std::wstring pending = kTemp + L"/" + LeftoverName(3);
    standIn.restartRemovals = {kTemp + L"/other.tmp", pending + L"/VC_redist.x64.exe"};
    standIn.calls.clear();
    RemoveLeftoverRunDirectories(temporary_.Get());
    for (unsigned i = 1; i <= 5; ++i) {
        EXPECT_EQ(Exists(kTemp + L"/" + LeftoverName(i)), i == 3) << i;
    }
    EXPECT_EQ(CallCount(L"RegOpenKeyExW(HKLM, SYSTEM\\CurrentControlSet\\Control\\Session "
                        L"Manager, 0, 0x1)"),
              1);
    EXPECT_EQ(CallCount(L"RegQueryValueExW(PendingFileRenameOperations, buffer)"), 1);
    EXPECT_EQ(CallCount(L"RegQueryValueExW(PendingFileRenameOperations2, null)"), 1);
}

TEST_F(LeftoverTest, NothingWithoutATemporaryDirectoryOrListing) {
    PlantKilledRun(kTemp + L"/" + kLeftover);
    standIn.calls.clear();
    RemoveLeftoverRunDirectories(nullptr);
    RemoveLeftoverRunDirectories(INVALID_HANDLE_VALUE);
    EXPECT_TRUE(standIn.calls.empty());
    standIn.listingFails = true;
    RemoveLeftoverRunDirectories(temporary_.Get());
    EXPECT_TRUE(Exists(kTemp + L"/" + kLeftover + L"/Core.dll"));
}

}  // namespace
