// The few C runtime routines the compiler may call on its own in a program built without a
// C runtime.
#include <stddef.h>

extern "C" {

// By 4 bytes and then the rest, in two string moves: the stored copy takes whole pieces of
// member data through here.
void *memcpy(void *dst, const void *src, size_t n) {
  void *d = dst;
  size_t words = n >> 2, rest = n & 3;
  __asm__ volatile("rep movsl" : "+D"(d), "+S"(src), "+c"(words) : : "memory");
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(rest) : : "memory");
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  unsigned char *d = (unsigned char *)dst;
  while (n--)
    *d++ = (unsigned char)c;
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  unsigned char *d = (unsigned char *)dst;
  const unsigned char *s = (const unsigned char *)src;
  if (d < s) {
    while (n--)
      *d++ = *s++;
  } else {
    while (n--)
      d[n] = s[n];
  }
  return dst;
}
}
