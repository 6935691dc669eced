#include "platform/file_replace.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file a chain of symbolic links ends at, so that the link survives the replace. A
// target that does not exist yet is where the file is created; a loop gives "".
std::string link_target(const char* file) {
    std::string path = file;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return "";
        target[n] = '\0';
        if (target[0] == '/') {
            path.assign(target);
        } else {
            std::size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
    }
    errno = ELOOP;
    return "";
}

// A file without any write permission is read-only, for root as well: rename would replace
// it regardless of its mode.
bool may_replace(const std::string& target) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return errno == ENOENT;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

// The one temporary file beside the target, opened and locked. Its name is fixed, so a writer
// killed midway leaves at most this one file, which the next write takes over. A writer that
// waited for the lock while another renamed the file into place holds the old inode: it tries
// again on the file now under the name.
int open_temporary(const std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return -1;
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd);
                return -1;
            }
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(temp.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            if (::ftruncate(fd, 0) == 0) return fd;
        }
        ::close(fd);
    }
    errno = EBUSY;
    return -1;
}

}  // namespace

const char* non_regular_file_kind(const char* file) {
    struct stat st;
    if (::stat(file, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a device";
}

bool file_size_limited() {
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

std::FILE* open_file_for_reading(const char* file) { return std::fopen(file, "rb"); }

namespace {

// The checks of a replace and its temporary file, opened; -1 with errno set.
int open_for_replace(const char* file, std::string& target, std::string& temp) {
    target = link_target(file);
    if (target.empty() || !may_replace(target)) return -1;
    if (const char* kind = non_regular_file_kind(target.c_str())) {
        errno = std::strcmp(kind, "a folder") == 0 ? EISDIR : EINVAL;
        return -1;
    }
    temp = target + ".tmp";
    return open_temporary(temp);
}

}  // namespace

bool can_replace_file(const char* file) {
    std::string target, temp;
    int fd = open_for_replace(file, target, temp);
    if (fd < 0) return false;
    ::unlink(temp.c_str());
    ::close(fd);
    return true;
}

bool replace_file(const char* file, const std::string& data, bool exists) {
    std::string target, temp;
    int fd = open_for_replace(file, target, temp);
    if (fd < 0) return false;
    struct stat st;
    bool ok = true;
    if (exists && ::stat(target.c_str(), &st) == 0) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && write_all(fd, data) && ::fsync(fd) == 0;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    // Closing releases the lock only now, after the rename: a waiting writer then sees that the
    // name has moved on.
    ok = ::close(fd) == 0 && ok;
    return ok;
}
