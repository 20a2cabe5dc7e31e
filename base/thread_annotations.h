#pragma once
// Clang's thread-safety attributes, so that which lock guards which field,
// which function expects a lock held and in which order locks are taken are
// written where the compiler checks them (a Clang build with -Wthread-safety
// and -Wthread-safety-beta; the beta group adds the lock order). Other
// compilers see nothing.

#if defined(__clang__)
#define VRN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VRN_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) VRN_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY VRN_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only while the lock is held.
#define GUARDED_BY(lock) VRN_THREAD_ANNOTATION(guarded_by(lock))
// What the pointer points to is read and written only while the lock is held.
#define PT_GUARDED_BY(lock) VRN_THREAD_ANNOTATION(pt_guarded_by(lock))
// This lock is taken before (after) the named ones whenever both are held.
#define ACQUIRED_BEFORE(...) VRN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VRN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds the locks when it calls, and still does on return.
#define REQUIRES(...) VRN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes (releases) the locks and returns with them held (free).
#define ACQUIRE(...) VRN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VRN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VRN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the locks: the function takes them itself.
#define EXCLUDES(...) VRN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns a reference to the named lock.
#define RETURN_CAPABILITY(lock) VRN_THREAD_ANNOTATION(lock_returned(lock))
// The function's body is not checked; say why wherever it is used.
#define NO_THREAD_SAFETY_ANALYSIS VRN_THREAD_ANNOTATION(no_thread_safety_analysis)
