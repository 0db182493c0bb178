/* Preloaded (LD_PRELOAD) into the real quorbel by tests: one folder behaves as if it were
 * on a file system without unnamed files. An open with O_TMPFILE of the folder named by
 * QUORBEL_TEST_NO_UNNAMED_FILES_IN, or of a folder below it, fails with the errno value
 * in QUORBEL_TEST_UNNAMED_OPEN_ERRNO, as vfat, many FUSE and network file systems answer
 * (EOPNOTSUPP; EISDIR or EINVAL from older kernels), or as any other failure of that
 * open would. Every other open goes to the C library unchanged. */
#define _GNU_SOURCE
/* The plain names are defined here: neither 64-bit redirection nor fortified inline
 * wrappers may rename them. */
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);

/* The errno value the open is to fail with, or 0 when it goes through. */
static int refusal(int dirfd, const char* path, int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE)
        return 0;
    const char* folder = getenv("QUORBEL_TEST_NO_UNNAMED_FILES_IN");
    const char* err = getenv("QUORBEL_TEST_UNNAMED_OPEN_ERRNO");
    if (!folder || !*folder || !err || (dirfd != AT_FDCWD && path[0] != '/'))
        return 0;
    char target[PATH_MAX], root[PATH_MAX];
    if (!realpath(path, target) || !realpath(folder, root))
        return 0;
    const size_t length = strlen(root);
    if (strncmp(target, root, length) != 0 ||
        (target[length] != '\0' && target[length] != '/' && strcmp(root, "/") != 0))
        return 0;
    return atoi(err);
}

static mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

static int openVia(const char* name, const char* path, int flags, mode_t mode) {
    const int err = refusal(AT_FDCWD, path, flags);
    if (err) {
        errno = err;
        return -1;
    }
    const OpenFn real = (OpenFn)dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

static int openAtVia(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    const int err = refusal(dirfd, path, flags);
    if (err) {
        errno = err;
        return -1;
    }
    const OpenAtFn real = (OpenAtFn)dlsym(RTLD_NEXT, name);
    return real(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openVia("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openVia("open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAtVia("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAtVia("openat64", dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
    return openVia("__open_2", path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    return openVia("__open64_2", path, flags, 0);
}

int __openat_2(int dirfd, const char* path, int flags) {
    return openAtVia("__openat_2", dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    return openAtVia("__openat64_2", dirfd, path, flags, 0);
}
