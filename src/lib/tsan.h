#pragma once
// ThreadSanitizer cannot see the locks inside Qt, so a hand-over from one
// thread to another through Qt's event queue must be announced to it. These
// are empty in every other build.

#if defined(TARNWICK_SANITIZER_THREAD)
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}
#define TARNWICK_HANDOVER_RELEASE(p) __tsan_release(static_cast<void*>(p))
#define TARNWICK_HANDOVER_ACQUIRE(p) __tsan_acquire(static_cast<void*>(p))
#else
#define TARNWICK_HANDOVER_RELEASE(p) ((void)(p))
#define TARNWICK_HANDOVER_ACQUIRE(p) ((void)(p))
#endif
