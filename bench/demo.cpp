// A short tour of the core without Python.
#include <cstdio>

#include "error.h"

int main() {
    quv::Error e("Too many dimensions: 9 (max=8)", quv::ErrorKind::TooManyDimensions);
    std::printf("%s\n", e.debug().c_str());
    return 0;
}
