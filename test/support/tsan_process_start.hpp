#pragma once

// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): the child runs in
// the parent's memory, on the starting thread's thread-local storage, until it
// execs. The sanitizer's clone interceptor takes every clone for a fork and, in
// that child, marks the process as forked and makes the thread ignore its own
// memory accesses and synchronisation for good. In shared memory all of that
// happens to the parent: the next thread it starts ends the process, and
// everything the starting thread hands over afterwards is reported as a race
// (and races of its own go unseen). A clone that shares memory therefore goes
// to the C library directly; the parent's thread is merely suspended until the
// child execs, which needs no bookkeeping.
// Included by the test entry points; defined only in the VELDRA_TSAN build.
#ifdef VELDRA_TSAN_SUPPRESSIONS
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    // Looked up before the first child, on the starting thread: nothing here runs in a child.
    static const Clone library = reinterpret_cast<Clone>(dlsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
    static const Clone intercepted = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    // The C library reads the optional arguments by the flags; passing all three is what it expects.
    va_list rest;
    va_start(rest, argument);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    const Clone chosen = (flags & CLONE_VM) != 0 && library != nullptr ? library : intercepted;
    return chosen(function, stack, flags, argument, parentTid, tls, childTid);
}
#endif
