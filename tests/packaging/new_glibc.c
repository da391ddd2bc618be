/* A shared object that needs the C library alone, but a newer one than
   manylinux2014 allows: getentropy came with glibc 2.25. */
#include <stddef.h>
#include <unistd.h>

int fixture_entropy(void* buffer, size_t size) { return getentropy(buffer, size); }
