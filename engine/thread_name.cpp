#include "thread_name.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

void name_this_thread(const char* name)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;  // names are for Linux's profilers
#endif
}
