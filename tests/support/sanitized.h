// Whether this test program runs under a sanitizer: then a program reserves
// terabytes of address space and keeps its own books in memory (the address
// sanitizer's quarantine keeps freed memory resident), so bounds on memory
// and limits on address space don't apply.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif
