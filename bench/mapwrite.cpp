// The limit of a design that writes each payload file straight from a read-only mapping: for
// every source file, map it read-only and hand the whole mapping to one write() call on a new
// file in the destination directory. No buffer of its own, no loop of smaller pieces.
//
//     bench_mapwrite <destination directory> <file>...
//
// Exits 0 when every file was written completely, 1 otherwise (with the file named on stderr).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Writes `source` into `directory` under its own last path component. Returns false on any
// failure, the close included.
bool WriteMapped(const std::string& directory, const char* source) {
    const char* slash = std::strrchr(source, '/');
    const std::string target = directory + "/" + (slash != nullptr ? slash + 1 : source);
    const int input = open(source, O_RDONLY);
    if (input < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(input, &status) != 0) {
        close(input);
        return false;
    }
    const size_t size = static_cast<size_t>(status.st_size);
    void* data = nullptr;
    if (size > 0) {
        data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, input, 0);
        if (data == MAP_FAILED) {
            close(input);
            return false;
        }
    }
    close(input);
    const int output = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    bool written = output >= 0;
    if (written && size > 0) {
        // One call; Linux writes up to 0x7ffff000 bytes at once, far above any resource size.
        written = write(output, data, size) == static_cast<ssize_t>(size);
    }
    if (output >= 0 && close(output) != 0) {
        written = false;
    }
    if (data != nullptr) {
        munmap(data, size);
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <destination directory> <file>...\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (!WriteMapped(argv[1], argv[i])) {
            std::fprintf(stderr, "%s: cannot write %s into %s: %s\n", argv[0], argv[i], argv[1],
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
