#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// The bytes the calling thread has read and written through file system calls so far, from the
// kernel's per-thread I/O counters, for tests that check a large copy is not made on the main
// thread. Threads: any thread (each reads its own counters). Errors: -1 when the counters cannot
// be read.

namespace pelmar::test {

inline int64_t fileBytesMovedByThisThread() {
    std::ifstream io("/proc/thread-self/io");
    std::string name;
    int64_t value = 0;
    int64_t total = 0;
    int found = 0;
    while (io >> name >> value) {
        if (name == "rchar:" || name == "wchar:") {
            total += value;
            ++found;
        }
    }
    return found == 2 ? total : -1;
}

}  // namespace pelmar::test
