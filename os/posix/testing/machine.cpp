// Test aids that set up the machine: the root variable, symbolic links and
// a look at the global mutexes (named semaphores).
#include <sys/stat.h>
#include <fcntl.h>
#include <ftw.h>
#include <semaphore.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <string>

#include "os/posix/internal.h"
#include "os/testing.h"

namespace os {

bool SetTestRoot(const char* root) {
    if (root == nullptr)
        ::unsetenv("OVMS_ROOT");
    else
        ::setenv("OVMS_ROOT", root, 1);
    return true;
}

bool MakeSymbolicLink(const char* target, const char* link) {
    return target != nullptr && link != nullptr && ::symlink(target, link) == 0;
}

// symlink() succeeds even when the target does not exist, hence the second look at the new link.
bool MakeFollowedLink(const char* target, const char* link) {
    return MakeSymbolicLink(target, link) && PathExists(link);
}

namespace {

// Makes one path alternate between a regular file and a symbolic link to target. The strings are
// set before the thread starts and not changed after, so only the flags and the counter are
// atomic. StartLinkSwapper allocates the object and StopLinkSwapper deletes it.
struct LinkSwapper {
    std::string path, away, target, text;
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread thread;

    // Idles until go is set, then repeats a round: move the file away, put the link in its place,
    // remove the link, move the file back. A stop that comes before go ends both loops with no
    // swaps.
    void Run() {
        while (!go && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!stop) {
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0) {
                // If the name has vanished, the file is made anew with text. O_EXCL refuses any
                // existing name, even a dangling link, so this write cannot land in target.
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    const ssize_t written = ::write(fd, text.data(), text.size());
                    (void)written;
                    ::close(fd);
                }
            }
            if (::rename(path.c_str(), away.c_str()) != 0) continue;
            if (::symlink(target.c_str(), path.c_str()) == 0) {
                // Gives other threads a chance to run while the link is in place.
                std::this_thread::yield();
                ::unlink(path.c_str());
            }
            ::rename(away.c_str(), path.c_str());
            ++swaps;
            std::this_thread::yield();
        }
    }
};

}  // namespace

void* StartLinkSwapper(const char* path, const char* target, const char* text) {
    if (path == nullptr || target == nullptr || text == nullptr) return nullptr;
    try {
        LinkSwapper* swapper = new LinkSwapper;
        swapper->path = path;
        swapper->away = std::string(path) + "-away";
        swapper->target = target;
        swapper->text = text;
        // Started last, because Run reads the strings without a lock.
        swapper->thread = std::thread([swapper] { swapper->Run(); });
        return swapper;
    } catch (...) {
        return nullptr;
    }
}

void BeginLinkSwaps(void* handle) {
    if (handle != nullptr) static_cast<LinkSwapper*>(handle)->go = true;
}

int StopLinkSwapper(void* handle) {
    LinkSwapper* swapper = static_cast<LinkSwapper*>(handle);
    if (swapper == nullptr) return -1;
    // The order matters: stop lets Run finish its round, join waits for that, and only then may
    // the object be read and deleted. The handle is invalid afterwards.
    swapper->stop = true;
    swapper->thread.join();
    ::unlink(swapper->away.c_str());
    const int swaps = swapper->swaps.load();
    delete swapper;
    return swaps;
}

// True if the group or others have the read bit: 0640 & 044 leaves 040, while 0600 leaves 0.
// stat() follows links, so a link is judged by its target.
bool OthersMayRead(const char* path) {
    struct stat info;
    return path != nullptr && ::stat(path, &info) == 0 && (info.st_mode & 044) != 0;
}

// The mask drops the file type, so a regular file's 0100644 comes back as 0644.
int FileModeBits(const char* path) {
    struct stat info;
    return path != nullptr && ::stat(path, &info) == 0 ? static_cast<int>(info.st_mode & 07777)
                                                       : -1;
}

bool MakeFifo(const char* path) { return path != nullptr && ::mkfifo(path, 0600) == 0; }

bool MakeLinkToEndlessDevice(const char* link) { return MakeSymbolicLink("/dev/zero", link); }

bool RemoveSymbolicLink(const char* link) { return link != nullptr && ::unlink(link) == 0; }

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    // A nonzero result would end the walk, so a failed removal is passed over and shows up in
    // RemoveTree's final lstat().
    return 0;
}

}  // namespace

// FTW_DEPTH visits a folder after its contents, as it must be empty to be removed; FTW_PHYS
// removes links without entering what they point to. A path that was never there counts as
// removed.
bool RemoveTree(const char* path) {
    if (path == nullptr || path[0] == 0) return false;
    ::nftw(path, &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    struct stat info;
    return ::lstat(path, &info) != 0;
}

bool MakeHardLink(const char* target, const char* link) {
    return target != nullptr && link != nullptr && ::link(target, link) == 0;
}

bool CollectDebuggerOutput(void (*sink)(const char* line)) {
    posix::g_debugger_sink.store(sink);
    return true;
}

bool GlobalMutexExists(const char* name) {
    if (name == nullptr) return false;
    try {
        // Without O_CREAT the look cannot create the semaphore it asks about.
        sem_t* sem = ::sem_open(posix::SemaphoreName(name).c_str(), 0);
        if (sem == SEM_FAILED) return errno == EACCES;  // there, but not ours to open
        ::sem_close(sem);
        return true;
    } catch (...) {
        return false;
    }
}

// No device paths here.
void* ListenNamedPipe(const char*) { return nullptr; }

bool NamedPipeWasOpened(void*) { return false; }

void CloseNamedPipe(void*) {}

bool SetFolderMode(const char* path, int mode) {
    return path != nullptr && ::chmod(path, static_cast<mode_t>(mode)) == 0;
}

// Reopening sets 0755, not the mode the folder had before. Mode 0 does not keep out the superuser.
bool SetFolderClosed(const char* path, bool closed) {
    return SetFolderMode(path, closed ? 0 : 0755);
}

const char* FindZeroByteInWords(const char* text, std::size_t length) {
    return FindZeroByte(text, length);
}

}  // namespace os
