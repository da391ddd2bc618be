// A shared object that needs the C library alone, but a newer one than
// manylinux2014 allows: getentropy came with glibc 2.25.
#include <unistd.h>

#include <cstddef>

extern "C" __attribute__((visibility("default"))) int fixture_entropy(void* buffer, std::size_t size) {
  return getentropy(buffer, size);
}
