// Put in front of the C library with LD_PRELOAD, makes ruxdoc list in its
// one loop whatever its input and the machine: no thread starts, so its
// lanes cannot (the listing then goes on as if it had none). The
// benchmark's peer for the lanes, on the same file.
#include <cerrno>

#include <pthread.h>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    return EAGAIN;
}
